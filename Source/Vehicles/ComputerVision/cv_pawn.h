#pragma once

#include "Source/Camera/pip_camera.h"
#include "Source/Vehicles/pawn_events.h"
#include "corelib/api/named_object_map.h"
#include "engine/framework/game_framework.h"

namespace engine {
class UClass;
class USceneComponent;
}  // namespace engine

namespace qalt {

class UManualPoseController;

// The body of a computer-vision vehicle: a root with five camera mounts and no physics. Its
// adapter hears of its hits and frame ticks through its pawn events; its cameras are spawned on
// the mounts by `setUpPawnCameras`. From the start of play the keyboard flies it through its own
// manual pose controller. Game thread.
class AComputerVisionPawn : public engine::APawn {
  QALT_DECLARE_CLASS(AComputerVisionPawn, engine::APawn)

 public:
  AComputerVisionPawn();

  // Tells the adapter of the frame, then moves the pawn as the held keys ask.
  void Tick(float delta_seconds) override;
  // Clears the camera, mount and pose controller references; the actor's own end of play is not
  // run, so the cameras are left to the level.
  void EndPlay(engine::EEndPlayReason::Type reason) override;
  // Hands the hit to the collision handlers unchanged; nothing else.
  void NotifyHit(engine::UPrimitiveComponent* my_comp, engine::AActor* other,
                 engine::UPrimitiveComponent* other_comp, bool self_moved,
                 const engine::FVector& hit_location, const engine::FVector& hit_normal,
                 const engine::FVector& normal_impulse, const engine::FHitResult& hit) override;

  // Start of play: the cameras on their mounts, then a manual pose controller
  // ("ComputerVision_ManualPoseController", owned by the pawn) that flies the pawn itself.
  void initializeForBeginPlay();
  // One camera of the pawn's camera class on each mount, named after the pawn: the bottom one
  // looks down, the back one backwards. A mount whose camera cannot be made stays empty.
  void setUpPawnCameras();
  // The cameras by the names clients use for them ("front_center", "0", "fpv", ...); a mount
  // without a camera is filed as null.
  NamedObjectMap<APIPCamera> getCameras() const;

  PawnEvents& getPawnEvents() { return pawn_events_; }
  // The camera blueprint class, or null when it is missing or not a camera actor class.
  engine::UClass* getPipCameraClass() const { return pip_camera_class_; }
  UManualPoseController* getManualPoseController() const { return manual_pose_controller_; }

  engine::USceneComponent* camera_front_center_base_ = nullptr;
  engine::USceneComponent* camera_front_left_base_ = nullptr;
  engine::USceneComponent* camera_front_right_base_ = nullptr;
  engine::USceneComponent* camera_bottom_center_base_ = nullptr;
  engine::USceneComponent* camera_back_center_base_ = nullptr;
  APIPCamera* camera_front_center_ = nullptr;
  APIPCamera* camera_front_left_ = nullptr;
  APIPCamera* camera_front_right_ = nullptr;
  APIPCamera* camera_bottom_center_ = nullptr;
  APIPCamera* camera_back_center_ = nullptr;
  UManualPoseController* manual_pose_controller_ = nullptr;

 private:
  engine::UClass* pip_camera_class_ = nullptr;
  PawnEvents pawn_events_;
};

}  // namespace qalt
