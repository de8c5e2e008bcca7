#pragma once

#include <string>
#include <vector>

#include "engine/core/rotator.h"
#include "engine/core/vector.h"
#include "engine/input/input_settings.h"
#include "engine/object/object.h"

namespace engine {
class AActor;
class APlayerController;
}  // namespace engine

namespace qalt {

// Flies one actor from fourteen keyboard axes: arrows and page keys move it in its own frame
// (x forward, y right, z up), A/D, Q/E and W/S turn it, the shift and control keys change the
// speed. Its axes are bound only while it controls an actor. Game thread only.
class UManualPoseController : public engine::UObject {
  QALT_DECLARE_CLASS(UManualPoseController, engine::UObject)

 public:
  // Turning rate for a fully pressed key, degrees per second.
  static constexpr float kDegreesPerSecond = 60.0f;

  // Its bindings go with it.
  ~UManualPoseController() override;

  // Makes the fourteen mappings (no binding) and clears actor, bindings, inputs and velocity.
  void setupManualPoseInputBindings();
  // Releases the actor held (its bindings go), then takes this one (nullptr: none), with
  // nothing pending, and binds the axes to it.
  void controlActor(engine::AActor* actor);
  engine::AActor* getControlledActor() const { return controlled_actor_.Get(); }
  void bindInputs();
  void unbindInputs();
  // Moves the actor by what the keys asked since the last call, dt seconds; called every tick
  // by whoever owns the controller. Without an actor it says so on screen and does nothing.
  void updateActorPose(float dt);
  void accumulateMotion(float dt);

  // The axis handlers.
  void inputManualLeft(float value);
  void inputManualRight(float value);
  void inputManualForward(float value);
  void inputManualBackward(float value);
  void inputManualMoveUp(float value);
  void inputManualDown(float value);
  void inputManualLeftYaw(float value);
  void inputManualRightYaw(float value);
  void inputManualLeftRoll(float value);
  void inputManualRightRoll(float value);
  void inputManualUpPitch(float value);
  void inputManualDownPitch(float value);
  void inputManualSpeedIncrease(float value);
  void inputManualSpeedDecrease(float value);

  const engine::FVector& getVelocity() const { return velocity_; }
  const engine::FVector& getPendingTranslation() const { return pending_translation_; }
  float getSpeed() const { return speed_; }
  // Engine units per second squared; 0 sets the velocity straight from the speed.
  void setAcceleration(float acceleration) { acceleration_ = acceleration; }

 private:
  // Weak: the actor may be destroyed while controlled.
  engine::TWeakObjectPtr<engine::AActor> controlled_actor_;
  std::vector<engine::FInputAxisKeyMapping> axis_mappings_;
  // The mappings bound now, with their bindings' handles.
  std::vector<std::pair<engine::FInputAxisKeyMapping, int>> axis_bindings_;
  engine::TWeakObjectPtr<engine::APlayerController> bound_controller_;
  engine::FVector positive_input_;
  engine::FVector negative_input_;
  engine::FVector pending_translation_;  // world frame, engine units
  engine::FRotator pending_rotation_;    // degrees
  // The turning keys' values since the last pose update, each a fraction of full rate.
  engine::FRotator rotation_input_;
  engine::FVector velocity_;  // actor frame, engine units per second
  float acceleration_ = 0;
  float speed_ = 1000;
};

// A controller owned by `owner` under `name`, its mappings made and no actor held yet.
UManualPoseController* makeManualPoseController(engine::UObject* owner, const std::string& name);

}  // namespace qalt
