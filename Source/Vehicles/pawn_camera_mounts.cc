/*
 * Builds a pawn's cameras in two steps: a mount component fixed to the root carries the offset,
 * then a camera spawned on that mount adds only a rotation.
 */
#include "Source/Vehicles/pawn_camera_mounts.h"

#include "Source/Camera/pip_camera_spawn.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/scene_component.h"

namespace qalt {

engine::USceneComponent* makeCameraMount(engine::APawn& pawn, const std::string& name,
                                         const engine::FVector& location) {
  auto* mount = pawn.CreateDefaultSubobject<engine::USceneComponent>(name);
  // Attached first, so the location set next is an offset from the pawn's root.
  mount->AttachToComponent(pawn.GetRootComponent(),
                           engine::FAttachmentTransformRules::KeepRelativeTransform());
  mount->SetRelativeLocation(location);
  return mount;
}

APIPCamera* spawnPawnCamera(engine::APawn& pawn, const engine::UClass* camera_class,
                            const std::string& suffix, const engine::FRotator& rotation,
                            engine::USceneComponent* mount) {
  engine::UWorld* world = pawn.GetWorld();
  if (world == nullptr)
    return nullptr;
  // A pawn named "Drone1" with suffix "_front" gives "Drone1_front", passed below for both name
  // arguments.
  const std::string name = pawn.GetName() + suffix;
  return spawnPipCamera(*world, camera_class, name, name,
                        engine::FTransform(rotation, engine::FVector()), mount);
}

}  // namespace qalt
