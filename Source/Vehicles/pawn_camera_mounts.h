#pragma once

#include <string>

#include "engine/core/rotator.h"
#include "engine/core/vector.h"

namespace engine {
class APawn;
class UClass;
class USceneComponent;
}  // namespace engine

namespace qalt {

class APIPCamera;

// A camera mount of the pawn: a scene component attached to its root at `location` (engine
// units). For pawn constructors.
engine::USceneComponent* makeCameraMount(engine::APawn& pawn, const std::string& name,
                                         const engine::FVector& location);

// A camera of `camera_class` on `mount`, turned by `rotation`, named after the pawn followed by
// `suffix`; null when the pawn is in no world or the camera cannot be made. Game thread.
APIPCamera* spawnPawnCamera(engine::APawn& pawn, const engine::UClass* camera_class,
                            const std::string& suffix, const engine::FRotator& rotation,
                            engine::USceneComponent* mount);

}  // namespace qalt
