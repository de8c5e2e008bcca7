#pragma once

#include <string>

#include "engine/core/transform.h"

namespace engine {
class UClass;
class USceneComponent;
class UWorld;
}  // namespace engine

namespace qalt {

class APIPCamera;

// Spawns a camera actor of `camera_class` for the camera `camera_name` at `transform` (moved
// out of collisions where possible, spawned in any case) and, with a `mount`, attaches it there
// keeping the transform as its relative one. The actor is named `actor_name`, or by the world
// when that is empty. A class that is none or makes no camera actor, or a failed spawn, gives
// nullptr and a Failure line naming the camera; nothing is left in the world. Game thread.
APIPCamera* spawnPipCamera(engine::UWorld& world, const engine::UClass* camera_class,
                           const std::string& camera_name, const std::string& actor_name,
                           const engine::FTransform& transform, engine::USceneComponent* mount);

}  // namespace qalt
