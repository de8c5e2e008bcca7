#pragma once

#include <optional>

#include "engine/core/quat.h"
#include "engine/core/vector.h"

namespace engine {
class AActor;
}  // namespace engine

namespace qalt {

// How far below its spawn a drone is looked for ground to rest on, engine units: a higher spawn
// falls the rest of the way.
constexpr float kGroundRestMaxDrop = 100000;

// Where `pawn`, turned to `rotation`, comes to rest when dropped straight down from where it is:
// on the first blocking surface below, if that faces up as the physics engine's ground lock asks
// of a level body. Empty when the drop meets nothing within kGroundRestMaxDrop, meets a steeper
// surface, or starts inside something. Game thread; nothing is moved and no hit is reported.
std::optional<engine::FVector> findGroundRest(const engine::AActor& pawn,
                                              const engine::FQuat& rotation);

}  // namespace qalt
