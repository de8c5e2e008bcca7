/*
 * Sits between the vehicle API and the engine's movement component. Controls go down through
 * updateMovement once they have been chosen elsewhere; state comes back through getCarState, and
 * update stores it in the vehicle API for other threads. The last controls record is shared
 * between the two directions: it reveals a change of gear mode and supplies the reported
 * handbrake.
 */
#include "Source/Vehicles/Car/car_pawn_api.h"

#include <utility>
#include <vector>

#include "Source/game_thread_dispatch.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/primitive_component.h"
#include "engine/framework/wheeled_vehicle_movement_component.h"

namespace qalt {

namespace {
// Engine speeds are in centimetres per second.
constexpr float kMetresPerEngineUnit = 0.01f;
}  // namespace

CarPawnApi::CarPawnApi(engine::APawn* pawn, engine::UWheeledVehicleMovementComponent* movement,
                       GroundTruth ground_truth, CarVehicleApi* vehicle_api)
    : pawn_(pawn),
      movement_(movement),
      ground_truth_(std::move(ground_truth)),
      vehicle_api_(vehicle_api) {}

void CarPawnApi::updateMovement(const CarControls& controls) {
  // Going over to automatic gears leaves a manual reverse once, as the switch is made. From then
  // on reverse is the automatic box's own choice for a negative throttle from rest, which
  // forcing neutral on every update would undo.
  const bool leaving_manual = last_controls_.is_manual_gear && !controls.is_manual_gear;
  // Stored after the comparison above, which still needs the previous record.
  last_controls_ = controls;
  // The target gear counts too, because a shift into reverse may be under way while the current
  // gear is not yet negative.
  if (leaving_manual && (movement_->GetCurrentGear() < 0 || movement_->GetTargetGear() < 0)) {
    movement_->SetTargetGear(0, true);
  }
  // With manual gear -1 and the car in 0, reverse is requested; once the current gear is -1, the
  // request stops.
  if (controls.is_manual_gear && movement_->GetCurrentGear() != controls.manual_gear) {
    movement_->SetTargetGear(controls.manual_gear, controls.gear_immediate);
  }
  movement_->SetThrottleInput(controls.throttle);
  movement_->SetSteeringInput(controls.steering);
  movement_->SetBrakeInput(controls.brake);
  movement_->SetHandbrakeInput(controls.handbrake);
  movement_->SetUseAutoGears(!controls.is_manual_gear);
}

CarState CarPawnApi::getCarState() const {
  CarState state;
  state.speed = movement_->GetForwardSpeed() * kMetresPerEngineUnit;
  state.gear = movement_->GetCurrentGear();
  state.rpm = movement_->GetEngineRotationSpeed();
  state.maxrpm = movement_->GetEngineMaxRotationSpeed();
  state.handbrake = last_controls_.handbrake;
  // Without a ground-truth function the kinematics keep their default values.
  if (ground_truth_)
    state.kinematics_estimated = ground_truth_();
  state.timestamp = vehicle_api_->getClock()->nowNanos();
  return state;
}

void CarPawnApi::update() {
  // Stored before the step, so that the step already finds the current state.
  vehicle_api_->storeCarState(getCarState());
  vehicle_api_->update();
}

void CarPawnApi::reset() {
  vehicle_api_->reset();
  // Forgetting the old record keeps the next updateMovement from seeing a change out of manual
  // gears.
  last_controls_ = CarControls();

  // Outlives both dispatches: the first fills it and the second reads it. Capturing it by
  // reference works because each dispatch is waited for.
  std::vector<engine::UPrimitiveComponent*> simulating;
  dispatchToGameThread([this, &simulating] {
    for (engine::UPrimitiveComponent* part :
         pawn_->GetComponentsOfClass<engine::UPrimitiveComponent>()) {
      if (part->IsSimulatingPhysics())
        simulating.push_back(part);
    }
    // Velocities are cleared while the parts still simulate, and only then is physics switched
    // off.
    for (engine::UPrimitiveComponent* part : simulating) {
      part->SetPhysicsAngularVelocityInDegrees(engine::FVector(0, 0, 0));
      part->SetPhysicsLinearVelocity(engine::FVector(0, 0, 0));
      part->SetSimulatePhysics(false);
    }
    movement_->Deactivate();
    movement_->Activate(true);
    vehicle_api_->setCarControls(CarControls());
    if (movement_->GetCurrentGear() < 0)
      movement_->SetTargetGear(0, true);
    movement_->SetThrottleInput(0);
    movement_->SetSteeringInput(0);
    movement_->SetBrakeInput(0);
    movement_->SetHandbrakeInput(false);
    movement_->SetUseAutoGears(true);
    movement_->SetToRestState();
  });
  // Physics returns in a step of its own, after the movement has been put to rest.
  dispatchToGameThread([&simulating] {
    for (engine::UPrimitiveComponent* part : simulating) part->SetSimulatePhysics(true);
  });
}

}  // namespace qalt
