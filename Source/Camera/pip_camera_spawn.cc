/*
 * Checks the camera class, spawns an actor of it in the world and attaches it to the mount if one
 * is given, logging and returning nullptr when the class check or the spawn fails.
 */
#include "Source/Camera/pip_camera_spawn.h"

#include "Source/Camera/pip_camera.h"
#include "Source/log_messages.h"
#include "engine/framework/world.h"
#include "engine/object/class.h"

namespace qalt {

APIPCamera* spawnPipCamera(engine::UWorld& world, const engine::UClass* camera_class,
                           const std::string& camera_name, const std::string& actor_name,
                           const engine::FTransform& transform, engine::USceneComponent* mount) {
  // The null test must come first, since the second operand dereferences the class. Checking
  // before the spawn keeps a wrong class from leaving behind an actor that the cast below would
  // reject.
  if (camera_class == nullptr || !camera_class->IsChildOf(APIPCamera::StaticClass())) {
    logMessageText("No camera actor class, camera not created: ", camera_name,
                   LogDebugLevel::Failure, 60);
    return nullptr;
  }
  engine::FActorSpawnParameters params;
  params.Name = actor_name;
  params.SpawnCollisionHandlingOverride =
      engine::ESpawnActorCollisionHandlingMethod::AdjustIfPossibleButAlwaysSpawn;
  auto* camera = engine::Cast<APIPCamera>(world.SpawnActor(camera_class, transform, params));
  if (camera == nullptr) {
    logMessageText("Camera could not be spawned: ", camera_name, LogDebugLevel::Failure, 60);
    return nullptr;
  }
  if (mount != nullptr)
    camera->AttachToComponent(mount, engine::FAttachmentTransformRules::KeepRelativeTransform());
  return camera;
}

}  // namespace qalt
