#pragma once

#include "Source/Vehicles/pawn_move_state.h"
#include "corelib/foundation/value_types.h"

namespace engine {
class AActor;
}

namespace qalt {

class GlobalNedTransform;

// Moves the pawn to a pose in the vehicle's local NED frame: a sweep that stops at the first
// blocking hit, or a teleport when `ignore_collision` is set or the state allows one; then the
// debug trace follows moves longer than half an engine unit. Game thread.
void setVehiclePose(engine::AActor& pawn, const GlobalNedTransform& ned, PawnMoveState& state,
                    const Pose3D& pose, bool ignore_collision);

}  // namespace qalt
