// The sim mode's cameras: the camera director with its external camera, the settings'
// external cameras, and the director's first view of the default vehicle.

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "Source/Camera/camera_director.h"
#include "Source/Camera/pip_camera.h"
#include "Source/Camera/pip_camera_spawn.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/global_ned_transform.h"
#include "Source/log_messages.h"
#include "corelib/foundation/settings/simulator_settings.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/world.h"
#include "engine/object/class.h"

namespace qalt {
namespace {

// NaN marks a number the settings leave out. Turning it into 0 here keeps it out of the
// transforms, where one NaN would spread to everything computed from them.
float orZero(float value) {
  return std::isnan(value) ? 0.0F : value;
}

// The override lets the engine move the actor clear of an overlap and still spawns it when no free
// place is found, so geometry at the wanted position cannot cost the sim mode a camera.
engine::FActorSpawnParameters alwaysSpawned(const std::string& name) {
  engine::FActorSpawnParameters params;
  params.Name = name;
  params.SpawnCollisionHandlingOverride =
      engine::ESpawnActorCollisionHandlingMethod::AdjustIfPossibleButAlwaysSpawn;
  return params;
}

}  // namespace

void ASimModeBase::setUpCameraDirector() {
  const CameraDirectorSettings& settings = getSettings().camera_director;
  const Rotation& r = settings.rotation;
  const engine::FTransform transform(
      engine::FRotator(orZero(r.pitch), orZero(r.yaw), orZero(r.roll)),
      global_ned_transform_->fromGlobalNed(settings.position));
  // The transform and the distance matter only when the level has no director yet; one already
  // placed keeps its own.
  findOrCreateCameraDirector(transform, settings.follow_distance);
}

void ASimModeBase::findOrCreateCameraDirector(const engine::FTransform& transform,
                                              float follow_distance) {
  engine::UWorld* world = GetWorld();
  const std::vector<ACameraDirector*> placed = world->GetActorsOfClass<ACameraDirector>();
  // A director placed in the level wins, the first one if there are several. This path returns
  // before any external camera is spawned, so a placed director keeps whatever camera it came
  // with.
  if (!placed.empty()) {
    CameraDirector = placed.front();
    return;
  }
  // Cleared before the attempt, so that after a failure initializeCameraDirector finds null and
  // returns early.
  CameraDirector = nullptr;
  // Content without the director's blueprint plays on without a director: nothing follows or
  // switches views.
  auto* director = camera_director_class_ != nullptr &&
                           camera_director_class_->IsChildOf(ACameraDirector::StaticClass())
                       ? engine::Cast<ACameraDirector>(world->SpawnActor(
                             camera_director_class_, transform, alwaysSpawned("CameraDirector")))
                       : nullptr;
  if (director == nullptr) {
    logMessageText("Camera director could not be created", "", LogDebugLevel::Failure);
    return;
  }
  // The cast drops the fraction towards zero: -3.7 becomes -3.
  director->follow_distance = static_cast<int>(follow_distance);
  director->chase_rotation_lag = false;
  // A missing or unsuitable camera class costs only the external camera; the director itself is
  // still kept.
  if (pip_camera_class_ != nullptr && pip_camera_class_->IsChildOf(APIPCamera::StaticClass())) {
    director->ExternalCamera = engine::Cast<APIPCamera>(
        world->SpawnActor(pip_camera_class_, transform, alwaysSpawned("ExternalCamera")));
  }
  CameraDirector = director;
}

void ASimModeBase::setUpExternalCameras() {
  for (const auto& [name, settings] : getSettings().external_cameras) {
    // Placed without the NED origin's offset; unset position or angles count as 0.
    const Rotation& r = settings.rotation;
    const Vec3f& p = settings.position;
    const engine::FTransform transform(
        engine::FRotator(orZero(r.pitch), orZero(r.yaw), orZero(r.roll)),
        global_ned_transform_->fromRelativeNed(Vec3f(orZero(p.x()), orZero(p.y()), orZero(p.z()))));
    // A camera set as "cam1" is spawned with both "cam1" and "external_cam1", while the map below
    // is keyed by the plain "cam1".
    APIPCamera* camera = spawnPipCamera(*GetWorld(), pip_camera_class_, name, "external_" + name,
                                        transform, nullptr);
    // One camera that fails to spawn is left out of the map, and the rest are still made.
    if (camera == nullptr)
      continue;
    camera->applyCameraSettings(settings, *global_ned_transform_);
    external_cameras_.insert(name, camera);
  }
}

// Needs vehicle_adapters_ filled, because the followed pawn's cameras are looked up through its
// adapter. With a null pawn, or one that no adapter holds, both cameras stay null.
void ASimModeBase::initializeCameraDirector(engine::APawn* follow) {
  if (CameraDirector == nullptr)
    return;
  APIPCamera* fpv = nullptr;
  APIPCamera* back = nullptr;
  for (const auto& adapter : vehicle_adapters_) {
    if (follow != nullptr && adapter->getPawn() == follow) {
      fpv = adapter->getCamera("fpv");
      back = adapter->getCamera("back_center");
    }
  }
  // The default vehicle's back camera is the director's front view; it has no backup view.
  CameraDirector->initializeForBeginPlay(
      static_cast<ECameraDirectorMode>(getSettings().initial_view_mode), follow, fpv, back,
      nullptr);
}

}  // namespace qalt
