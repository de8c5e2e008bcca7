#pragma once

#include "Source/Vehicles/pawn_move_state.h"
#include "engine/core/rotator.h"
#include "engine/core/vector.h"

namespace qalt {

// A vehicle adapter's state: what moves and hits change, plus where the pawn started and how
// its colliding bounds sit on the ground. Engine units.
struct PawnSimState : PawnMoveState {
  engine::FVector start_location;
  engine::FRotator start_rotation;
  engine::FVector mesh_origin;
  engine::FVector mesh_bounds;  // half extent
  engine::FVector ground_offset;
  engine::FVector transformation_offset;  // start location lowered by the ground offset
};

}  // namespace qalt
