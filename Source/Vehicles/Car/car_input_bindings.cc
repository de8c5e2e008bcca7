#include "Source/Vehicles/Car/car_input_bindings.h"

#include <memory>

#include "Source/Vehicles/Car/car_pawn.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/input/input_component.h"
#include "engine/input/input_settings.h"

namespace qalt {

namespace {

struct AxisRow {
  const char* axis;
  const char* key;
  float scale;
  void (ACarPawn::*handler)(float);
};

struct ActionRow {
  const char* action;
  const char* key;
  engine::EInputEvent event;
  void (ACarPawn::*handler)();
};

// In binding order: the arrow keys, the handbrake, then the space bar and the gamepad.
constexpr AxisRow kKeyAxes[] = {
    {"MoveForward", "Up", 1.0f, &ACarPawn::setThrottleInput},
    {"MoveForward", "Down", -1.0f, &ACarPawn::setThrottleInput},
    {"MoveRight", "Right", 0.5f, &ACarPawn::setSteeringInput},
    {"MoveRight", "Left", -0.5f, &ACarPawn::setSteeringInput},
};
constexpr ActionRow kActions[] = {
    {"Handbrake", "End", engine::IE_Pressed, &ACarPawn::pressHandbrake},
    {"Handbrake", "End", engine::IE_Released, &ACarPawn::releaseHandbrake},
};
constexpr AxisRow kOtherAxes[] = {
    {"Footbrake", "SpaceBar", 1.0f, &ACarPawn::setBrakeInput},
    {"MoveRight", "Gamepad_LeftX", 1.0f, &ACarPawn::setSteeringInput},
    {"MoveForward", "Gamepad_RightTriggerAxis", 1.0f, &ACarPawn::setThrottleInput},
    {"Footbrake", "Gamepad_LeftTriggerAxis", 1.0f, &ACarPawn::setBrakeInput},
};

// The bindings outlive a car destroyed during play: they reach it only while it exists.
using Target = std::weak_ptr<ACarPawn*>;

void bindAxes(const AxisRow (&rows)[4], const Target& target, engine::UInputComponent& input) {
  for (const AxisRow& row : rows) {
    engine::UInputSettings::Get().AddAxisMapping({row.axis, row.key, row.scale});
    input.BindAxis(row.axis, [target, handler = row.handler](float value) {
      if (std::shared_ptr<ACarPawn*> pawn = target.lock())
        ((*pawn)->*handler)(value);
    });
  }
}

}  // namespace

void bindCarInputs(ACarPawn& pawn) {
  engine::UWorld* world = pawn.GetWorld();
  engine::APlayerController* controller =
      world != nullptr ? world->GetFirstPlayerController() : nullptr;
  if (controller == nullptr || controller->InputComponent == nullptr)
    return;
  engine::UInputComponent& input = *controller->InputComponent;
  const Target target = pawn.getInputTarget();
  bindAxes(kKeyAxes, target, input);
  for (const ActionRow& row : kActions) {
    engine::FInputActionKeyMapping mapping;
    mapping.ActionName = row.action;
    mapping.Key = row.key;
    engine::UInputSettings::Get().AddActionMapping(mapping);
    input.BindAction(row.action, row.event, [target, handler = row.handler] {
      if (std::shared_ptr<ACarPawn*> pawn = target.lock())
        ((*pawn)->*handler)();
    });
  }
  bindAxes(kOtherAxes, target, input);
}

}  // namespace qalt
