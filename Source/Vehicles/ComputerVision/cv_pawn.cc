/*
 * Runs a pawn that carries five cameras and is moved by a manual pose controller. The constructor
 * makes the root and the camera mounts; initializeForBeginPlay then spawns a camera on each mount
 * and hands the pawn to a new controller. From then on each tick is announced through the pawn's
 * events and moves the pawn while the controller still holds it, and hits go out through the same
 * events. EndPlay drops the pointers that Tick and getCameras read.
 */
#include "Source/Vehicles/ComputerVision/cv_pawn.h"

#include <string>

#include "Source/Camera/pip_camera_class.h"
#include "Source/Input/manual_pose_controller.h"
#include "Source/Vehicles/pawn_camera_mounts.h"
#include "Source/Vehicles/pawn_camera_names.h"
#include "engine/object/class.h"

namespace qalt {

AComputerVisionPawn::AComputerVisionPawn() {
  // Tick depends on this flag; without ticking, neither the tick event nor the manual posing would
  // run.
  PrimaryActorTick.bCanEverTick = true;
  pip_camera_class_ = loadPipCameraClass();
  SetRootComponent(CreateDefaultSubobject<engine::USceneComponent>("RootComponent"));
  camera_front_center_base_ = makeCameraMount(*this, "camera_front_center_base_", {0, 0, 0});
  // Left is negative y, so the two front side mounts stand 25 units apart around the centre. The
  // other three share one point and differ only in the rotation given at spawn.
  camera_front_left_base_ = makeCameraMount(*this, "camera_front_left_base_", {0, -12.5f, 0});
  camera_front_right_base_ = makeCameraMount(*this, "camera_front_right_base_", {0, 12.5f, 0});
  camera_bottom_center_base_ = makeCameraMount(*this, "camera_bottom_center_base_", {0, 0, 0});
  camera_back_center_base_ = makeCameraMount(*this, "camera_back_center_base_", {0, 0, 0});
}

void AComputerVisionPawn::Tick(float delta_seconds) {
  engine::APawn::Tick(delta_seconds);
  // Emitted before the manual move, so listeners run while the pawn still has its pose from before
  // this tick's update.
  pawn_events_.pawn_tick.emit(delta_seconds);
  // The controller can be null, as after EndPlay, or hold another actor, which this pawn's tick
  // must not move.
  if (manual_pose_controller_ != nullptr && manual_pose_controller_->getControlledActor() == this)
    manual_pose_controller_->updateActorPose(delta_seconds);
}

// Only forgets the pointers and destroys nothing itself. Afterwards getCameras passes on five
// nulls and Tick skips the controller.
void AComputerVisionPawn::EndPlay(engine::EEndPlayReason::Type) {
  camera_front_center_ = camera_front_left_ = camera_front_right_ = nullptr;
  camera_bottom_center_ = camera_back_center_ = nullptr;
  camera_front_center_base_ = camera_front_left_base_ = camera_front_right_base_ = nullptr;
  camera_bottom_center_base_ = camera_back_center_base_ = nullptr;
  manual_pose_controller_ = nullptr;
}

void AComputerVisionPawn::initializeForBeginPlay() {
  setUpPawnCameras();
  manual_pose_controller_ = makeManualPoseController(this, "ComputerVision_ManualPoseController");
  // Until this call the controller does not hold the pawn, so Tick's check would leave the pose
  // alone.
  manual_pose_controller_->controlActor(this);
}

void AComputerVisionPawn::NotifyHit(engine::UPrimitiveComponent* my_comp, engine::AActor* other,
                                    engine::UPrimitiveComponent* other_comp, bool self_moved,
                                    const engine::FVector& hit_location,
                                    const engine::FVector& hit_normal,
                                    const engine::FVector& normal_impulse,
                                    const engine::FHitResult& hit) {
  // Passes the hit on unchanged; the pawn itself does not react to it.
  pawn_events_.collision.emit(my_comp, other, other_comp, self_moved, hit_location, hit_normal,
                              normal_impulse, hit);
}

void AComputerVisionPawn::setUpPawnCameras() {
  auto spawn = [this](const char* suffix, const engine::FRotator& rotation,
                      engine::USceneComponent* mount) {
    return spawnPawnCamera(*this, pip_camera_class_, suffix, rotation, mount);
  };
  camera_front_center_ = spawn("_camera_front_center", {0, 0, 0}, camera_front_center_base_);
  camera_front_left_ = spawn("_camera_front_left", {0, 0, 0}, camera_front_left_base_);
  camera_front_right_ = spawn("_camera_front_right", {0, 0, 0}, camera_front_right_base_);
  // Rotations are pitch, yaw, roll: pitch -90 looks straight down, and yaw -180 below looks
  // backwards.
  camera_bottom_center_ = spawn("_camera_bottom_center", {-90, 0, 0}, camera_bottom_center_base_);
  camera_back_center_ = spawn("_camera_back_center", {0, -180, 0}, camera_back_center_base_);
}

NamedObjectMap<APIPCamera> AComputerVisionPawn::getCameras() const {
  // Right comes before left here, unlike in the spawning order. All five share one type, so
  // swapped arguments would compile and give cameras the wrong names.
  return namePawnCameras(camera_front_center_, camera_front_right_, camera_front_left_,
                         camera_bottom_center_, camera_back_center_);
}

// The camera class, mounts, cameras and pose controller, seen by the engine and nothing else.
QALT_IMPLEMENT_CLASS(AComputerVisionPawn, "ComputerVisionPawn", "Vonrel", [](::engine::UClass& c) {
  // Takes any member pointer, so the class, mounts, cameras and controller register with the same
  // private access and no specifiers.
  const auto add = [&c](std::string name, auto member) {
    c.AddProperty(engine::MakeProperty(std::move(name), member, engine::EPropertyAccess::Private,
                                       engine::PropertySpecifier::None));
  };
  using P = AComputerVisionPawn;
  // Nothing ties the string to the member beside it, so renaming a member means changing both.
  add("pip_camera_class_", &P::pip_camera_class_);
  add("camera_front_center_base_", &P::camera_front_center_base_);
  add("camera_front_left_base_", &P::camera_front_left_base_);
  add("camera_front_right_base_", &P::camera_front_right_base_);
  add("camera_bottom_center_base_", &P::camera_bottom_center_base_);
  add("camera_back_center_base_", &P::camera_back_center_base_);
  add("camera_front_center_", &P::camera_front_center_);
  add("camera_front_left_", &P::camera_front_left_);
  add("camera_front_right_", &P::camera_front_right_);
  add("camera_bottom_center_", &P::camera_bottom_center_);
  add("camera_back_center_", &P::camera_back_center_);
  add("manual_pose_controller_", &P::manual_pose_controller_);
})

}  // namespace qalt
