#pragma once

#include "corelib/foundation/clock_types.h"
#include "corelib/physics/collision_info.h"

namespace engine {
class AActor;
struct FHitResult;
}  // namespace engine

namespace qalt {

class GlobalNedTransform;

// Turns an engine hit of `pawn` into `info`: points in the vehicle's local NED frame (metres),
// the hit's impact normal with z negated, the other actor's name ("(null)" without one) and the
// stencil of its root mesh (-1 when it has none), the time and one more collision. Game thread.
void recordPawnCollision(CollisionInfo& info, const engine::AActor& pawn,
                         const GlobalNedTransform& ned, const engine::AActor* other,
                         const engine::FHitResult& hit, TimePointNs now);

}  // namespace qalt
