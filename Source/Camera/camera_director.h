#pragma once

#include "corelib/foundation/settings/simulator_settings.h"
#include "engine/core/rotator.h"
#include "engine/core/vector.h"
#include "engine/framework/actor.h"
#include "engine/object/value.h"

template <>
struct engine::TEnumTraits<qalt::ECameraDirectorMode> {
  static constexpr const char* kName = "ECameraDirectorMode";
};

namespace engine {
class USceneComponent;
class USpringArmComponent;
}  // namespace engine

namespace qalt {

class APIPCamera;
class UManualPoseController;

// Decides what the player sees: one of the viewed vehicle's cameras, or the external camera
// following it (from the ground at a fixed height or at its start offset), chasing it on the
// spring arm, moved by the keyboard, or nothing at all. Every mode change goes through setMode,
// which undoes what the old mode set up first. Game thread only.
class ACameraDirector : public engine::AActor {
  QALT_DECLARE_CLASS(ACameraDirector, engine::AActor)

 public:
  ACameraDirector();

  void EndPlay(engine::EEndPlayReason::Type reason) override;
  void Tick(float delta_seconds) override;

  // Stores the cameras and the followed actor (each may be null), takes the external camera's
  // start pose and shows the mode. Throws std::out_of_range for a mode outside 0 to 7.
  void initializeForBeginPlay(ECameraDirectorMode view_mode, engine::AActor* followed,
                              APIPCamera* fpv, APIPCamera* front, APIPCamera* backup);

  ECameraDirectorMode getMode() const { return view_mode_; }
  void setMode(ECameraDirectorMode mode);

  // The view handlers: each needs its camera, else it shows "Camera is not available: " with
  // the camera's name and changes nothing; all end by refreshing the viewport's world switch.
  void inputEventFpvView();
  void inputEventGroundView();
  void inputEventFlyWithView();
  void inputEventManualView();
  void inputEventSpringArmChaseView();
  void inputEventBackupView();
  void inputEventNoDisplayView();
  void inputEventFrontView();

  // Moves `follower` a step towards `followee` + `offset` (engine units), kept in sight of it by
  // line traces, and turns it half way towards the followee. With fixed_height the goal's z is
  // `height`. The step is the whole way when the follower is ten offset lengths off the goal.
  static void followActorSmoothly(engine::AActor* follower, engine::AActor* followee,
                                  const engine::FVector& offset, bool fixed_height, float height);

  engine::USpringArmComponent* SpringArm = nullptr;
  APIPCamera* ExternalCamera = nullptr;

  UManualPoseController* getManualPoseController() const { return manual_pose_controller_; }
  engine::AActor* getFollowedActor() const { return followed_actor_; }
  const engine::FVector& getFollowOffset() const { return follow_offset_; }

  // Metres behind the spring arm's end.
  int follow_distance = 0;
  bool chase_rotation_lag = false;

 private:
  // Where a view's camera comes from: the vehicle's first-person, backup or front camera, or
  // the external one. The order is that of the camera names in the implementation.
  enum class Slot { Fpv, Backup, External, Front };
  APIPCamera* cameraIn(Slot slot) const;
  // Shows the slot's camera in `mode` and hides every other main view; NODISPLAY shows none and
  // hides them all. Without the slot's camera, names it and changes nothing.
  bool switchTo(ECameraDirectorMode mode, Slot slot);
  void disableMainViews(bool fpv, bool backup, bool external, bool front);
  void setSpringArmAttached(bool attach);
  bool externalOnSpringArm() const;
  void refreshViewportRendering();
  void setViewportRenderingFlag(bool on);

  UManualPoseController* manual_pose_controller_ = nullptr;
  APIPCamera* fpv_camera_ = nullptr;
  APIPCamera* backup_camera_ = nullptr;
  APIPCamera* front_camera_ = nullptr;
  engine::AActor* followed_actor_ = nullptr;
  engine::USceneComponent* external_parent_ = nullptr;
  ECameraDirectorMode view_mode_ = ECameraDirectorMode::CAMERA_DIRECTOR_MODE_FPV;
  engine::FVector external_start_location_;
  engine::FRotator external_start_rotation_;
  engine::FVector follow_offset_;
  bool follow_fixed_height_ = false;
};

}  // namespace qalt
