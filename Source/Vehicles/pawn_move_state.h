#pragma once

#include "corelib/physics/collision_info.h"
#include "engine/core/color.h"
#include "engine/core/vector.h"

namespace qalt {

// The part of a vehicle adapter's state that moving the pawn and recording its hits change.
// Positions in engine units. Game thread.
struct PawnMoveState {
  engine::FVector current_position;
  engine::FVector last_debug_position;  // where the debug trace last ended
  bool tracing_enabled = false;
  bool collisions_enabled = true;
  bool passthrough_enabled = false;
  bool was_last_move_teleport = false;
  CollisionInfo collision_info;

  engine::FColor trace_color{169, 7, 228};
  float trace_thickness = 3.0f;

  // A move may skip the sweep when collisions are off, or when the vehicle stays collided with
  // passthrough on and its last move was swept.
  bool canTeleportWhileMove() const {
    return !collisions_enabled ||
           (collision_info.has_collided && !was_last_move_teleport && passthrough_enabled);
  }
};

}  // namespace qalt
