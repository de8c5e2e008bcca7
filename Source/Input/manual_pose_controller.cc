/*
 * Moves an actor by keyboard: bound axes call handlers that store input, and updateActorPose turns
 * that input into a change of position and rotation. controlActor chooses the actor and rebinds
 * the keys; passing null just releases them. The translation handlers overwrite their values while
 * the turning handlers add up, so only the rotation input is cleared at each update.
 * setupManualPoseInputBindings must run before controlActor, since binding walks the mappings it
 * builds.
 */
#include "Source/Input/manual_pose_controller.h"

#include <cmath>
#include <memory>
#include <utility>

#include "Source/Input/input_bindings.h"
#include "Source/log_messages.h"
#include "engine/assets/object_store.h"
#include "engine/framework/actor.h"
#include "engine/framework/player_controller.h"

namespace qalt {
namespace {

constexpr float kEpsilon = 1e-8f;

using Handler = void (UManualPoseController::*)(float);

struct ManualAxis {
  const char* axis;
  const char* key;
  Handler handler;
};

// In the order the mappings are made and bound.
const ManualAxis kManualAxes[] = {
    {"inputManualArrowLeft", "Left", &UManualPoseController::inputManualLeft},
    {"inputManualArrowRight", "Right", &UManualPoseController::inputManualRight},
    {"inputManualForward", "Up", &UManualPoseController::inputManualForward},
    {"inputManualBackward", "Down", &UManualPoseController::inputManualBackward},
    {"inputManualArrowUp", "PageUp", &UManualPoseController::inputManualMoveUp},
    {"inputManualArrowDown", "PageDown", &UManualPoseController::inputManualDown},
    {"inputManualLeftYaw", "A", &UManualPoseController::inputManualLeftYaw},
    {"inputManualRightYaw", "D", &UManualPoseController::inputManualRightYaw},
    {"inputManualLefRoll", "Q", &UManualPoseController::inputManualLeftRoll},
    {"inputManualRightRoll", "E", &UManualPoseController::inputManualRightRoll},
    {"inputManualUpPitch", "W", &UManualPoseController::inputManualUpPitch},
    {"inputManualDownPitch", "S", &UManualPoseController::inputManualDownPitch},
    {"inputManualSpeedIncrease", "LeftShift", &UManualPoseController::inputManualSpeedIncrease},
    {"inputManualSpeedDecrease", "LeftControl", &UManualPoseController::inputManualSpeedDecrease},
};

bool pressed(float value) {
  return std::fabs(value) > kEpsilon;
}

}  // namespace

QALT_IMPLEMENT_CLASS(UManualPoseController, "ManualPoseController", "Vonrel",
                     [](engine::UClass&) {})

UManualPoseController::~UManualPoseController() {
  // The bound lambdas hold this, so they must be gone before the object is.
  unbindInputs();
}

void UManualPoseController::setupManualPoseInputBindings() {
  controlled_actor_.Reset();
  axis_bindings_.clear();
  axis_mappings_.clear();
  for (const ManualAxis& axis : kManualAxes) {
    engine::FInputAxisKeyMapping mapping;
    mapping.AxisName = axis.axis;
    mapping.Key = axis.key;
    mapping.Scale = 1.0f;
    axis_mappings_.push_back(mapping);
  }
  positive_input_ = negative_input_ = velocity_ = engine::FVector();
}

void UManualPoseController::controlActor(engine::AActor* actor) {
  // Comes first, while bound_controller_ still names the controller that holds the old keys.
  unbindInputs();
  controlled_actor_ = actor;
  if (actor != nullptr) {
    // Pending motion meant for the previous actor must not reach this one.
    pending_translation_ = engine::FVector();
    pending_rotation_ = rotation_input_ = engine::FRotator();
    bindInputs();
  }
}

void UManualPoseController::bindInputs() {
  engine::AActor* actor = controlled_actor_.Get();
  engine::APlayerController* controller = firstPlayerControllerOf(actor);
  // Without a player controller the actor is kept, but no key is bound to move it.
  if (controller == nullptr)
    return;
  actor->EnableInput(controller);
  bound_controller_ = controller;
  for (size_t i = 0; i < axis_mappings_.size(); ++i) {
    const engine::FInputAxisKeyMapping& mapping = axis_mappings_[i];
    // Index i pairs a mapping with its handler, so axis_mappings_ must keep the order of
    // kManualAxes and hold no more entries.
    const Handler handler = kManualAxes[i].handler;
    const int handle = bindAxisToKey(mapping.AxisName, mapping.Key, mapping.Scale, actor,
                                     [this, handler](float value) {
                                       (this->*handler)(value);
                                     });
    // Only non-negative handles are recorded, so unbindInputs tries to remove no others.
    if (handle >= 0)
      axis_bindings_.emplace_back(mapping, handle);
  }
}

void UManualPoseController::unbindInputs() {
  // The controller bound to, even when the actor went meanwhile.
  engine::APlayerController* controller = bound_controller_.Get();
  if (controller != nullptr) {
    engine::UPlayerInput& input = controller->GetPlayerInput();
    for (const auto& [bound, handle] : axis_bindings_) {
      // This controller's add of the mapping (kept while another owner still holds it), and its
      // own binding, not another's of the same axis.
      input.RemoveAxisMapping(bound);
      if (controller->InputComponent != nullptr)
        controller->InputComponent->RemoveAxisBinding(handle);
    }
  }
  axis_bindings_.clear();
  bound_controller_.Reset();
}

void UManualPoseController::updateActorPose(float dt) {
  engine::AActor* actor = controlled_actor_.Get();
  if (actor == nullptr) {
    logMessageText(
        "UManualPoseController::updateActorPose should not be called when actor is not set", "",
        LogDebugLevel::Failure, 60);
    return;
  }
  accumulateMotion(dt);
  // Nothing asked: the pose stays exactly as it is (a rotator round trip would disturb a pose
  // set from elsewhere, such as a client's).
  if (pending_translation_ == engine::FVector() && pending_rotation_ == engine::FRotator())
    return;
  // Pending motion is added to the pose the actor has now, so moves made elsewhere since the last
  // update are kept.
  const engine::FRotator rotation = actor->GetActorRotation();
  actor->SetActorLocationAndRotation(actor->GetActorLocation() + pending_translation_,
                                     engine::FRotator(rotation.Pitch + pending_rotation_.Pitch,
                                                      rotation.Yaw + pending_rotation_.Yaw,
                                                      rotation.Roll + pending_rotation_.Roll),
                                     false, nullptr, engine::ETeleportType::None);
  pending_translation_ = engine::FVector();
  pending_rotation_ = engine::FRotator();
}

void UManualPoseController::accumulateMotion(float dt) {
  // Turning keys count per second, so the rate is the same at any frame rate.
  const float turn = kDegreesPerSecond * dt;
  pending_rotation_ = engine::FRotator(pending_rotation_.Pitch + rotation_input_.Pitch * turn,
                                       pending_rotation_.Yaw + rotation_input_.Yaw * turn,
                                       pending_rotation_.Roll + rotation_input_.Roll * turn);
  // The handlers add to this, so without the reset a released key would go on turning the actor.
  rotation_input_ = engine::FRotator();

  // Opposite directions are stored apart and subtracted here, so both keys together cancel.
  const engine::FVector input = positive_input_ - negative_input_;
  // No input stops the motion at once: velocity is dropped, with no coasting even when
  // acceleration is on. The threshold applies to the squared length, so inputs shorter than about
  // 0.0001 count as none.
  if (input.SizeSquared() <= kEpsilon) {
    velocity_ = engine::FVector();
    pending_translation_ = engine::FVector();
    return;
  }
  // A nonzero acceleration builds velocity up while a key is held, and speed_ plays no part: with
  // 100, an input of 1 and a dt of 0.1, each update adds 10. At zero the velocity is simply input
  // times speed_.
  if (std::fabs(acceleration_) > kEpsilon)
    velocity_ = velocity_ + input * (acceleration_ * dt);
  else
    velocity_ = input * speed_;
  // Input is in the actor's own axes; rotating by its quaternion makes forward follow where the
  // actor faces. At a velocity of 20 and a dt of 0.05 the step is 1 unit.
  if (engine::AActor* actor = controlled_actor_.Get())
    pending_translation_ =
        pending_translation_ + actor->GetActorQuat().RotateVector(velocity_ * dt);
}

// This and the five handlers after it store a zero value too, which is how a released key ends the
// motion.
void UManualPoseController::inputManualLeft(float value) {
  negative_input_.Y = value;
}
void UManualPoseController::inputManualRight(float value) {
  positive_input_.Y = value;
}
void UManualPoseController::inputManualForward(float value) {
  positive_input_.X = value;
}
void UManualPoseController::inputManualBackward(float value) {
  negative_input_.X = value;
}
void UManualPoseController::inputManualMoveUp(float value) {
  positive_input_.Z = value;
}
void UManualPoseController::inputManualDown(float value) {
  negative_input_.Z = value;
}

// The turning handlers add instead of assigning, so left and right at 1 in the same frame leave 0.
void UManualPoseController::inputManualLeftYaw(float value) {
  if (pressed(value))
    rotation_input_.Yaw -= value;
}
void UManualPoseController::inputManualRightYaw(float value) {
  if (pressed(value))
    rotation_input_.Yaw += value;
}
void UManualPoseController::inputManualLeftRoll(float value) {
  if (pressed(value))
    rotation_input_.Roll -= value;
}
void UManualPoseController::inputManualRightRoll(float value) {
  if (pressed(value))
    rotation_input_.Roll += value;
}
void UManualPoseController::inputManualUpPitch(float value) {
  if (pressed(value))
    rotation_input_.Pitch += value;
}
void UManualPoseController::inputManualDownPitch(float value) {
  if (pressed(value))
    rotation_input_.Pitch -= value;
}

// Speed steps stay per frame of the key held.
void UManualPoseController::inputManualSpeedIncrease(float value) {
  if (pressed(value))
    speed_ += 20 * value;
}
void UManualPoseController::inputManualSpeedDecrease(float value) {
  if (pressed(value))
    speed_ -= 20 * value;
  // Runs even with the key up and keeps speed_ positive: from 30, one full step gives 10, and the
  // next gives -10, which is replaced by 20.
  if (speed_ <= 0)
    speed_ = 20;
}

UManualPoseController* makeManualPoseController(engine::UObject* owner, const std::string& name) {
  auto made = std::make_unique<UManualPoseController>();
  // The raw pointer is taken before the move, since made is empty afterwards and the pointer
  // returned does not own the controller.
  UManualPoseController* controller = made.get();
  engine::ObjectStore::Get().Adopt(std::move(made), owner, name);
  controller->setupManualPoseInputBindings();
  return controller;
}

}  // namespace qalt
