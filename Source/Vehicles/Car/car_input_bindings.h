#pragma once

namespace qalt {

class ACarPawn;

// Adds the car's key mappings — "MoveForward", "MoveRight" and "Footbrake" axes, the "Handbrake"
// action on press and release — to the player input of the world's first player controller and
// binds them there to the pawn's keyboard handlers. The bindings outlive a car destroyed during
// play: they reach it only while it exists. Nothing without a player controller. Game thread.
void bindCarInputs(ACarPawn& pawn);

}  // namespace qalt
