#pragma once

namespace qalt {

class ACarPawn;

// Adds the car's key mappings — "MoveForward", "MoveRight" and "Footbrake" axes, the "Handbrake"
// action on press and release — and binds them on the world's first player controller to the
// pawn's keyboard handlers. Nothing without a player controller. Game thread.
void bindCarInputs(ACarPawn& pawn);

}  // namespace qalt
