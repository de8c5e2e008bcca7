#pragma once

#include <optional>

#include "engine/collision/scene.h"
#include "engine/collision/sweep.h"
#include "engine/core/quat.h"
#include "engine/core/vector.h"

namespace engine {
class AActor;
}  // namespace engine

namespace qalt {

// A pawn's simple collision swept through its world's collision scene from any thread, meeting
// what the game thread's swept moves of the pawn meet as the scene was last committed (the world
// commits at the end of each frame): for moves made off the game thread, such as a physics step.
// Made on the game thread from the pawn's root as it is then (shape, scale, collision answers),
// committed or not; the world's scene must outlive it.
class PawnShapeSweep {
 public:
  // Game thread. Empty when the pawn has no root primitive that answers queries in the scene.
  static std::optional<PawnShapeSweep> ofPawn(const engine::AActor& pawn);

  // Any thread, one at a time (the vehicle's stepping thread). The first blocking hit moving the
  // pawn's shape from `start` to `end` at `rotation` (engine units), ignoring the pawn itself:
  // where it stops, the normal, the impact point, the depth when it starts inside and would go
  // deeper, the other actor. False when the move is free.
  bool sweep(const engine::FVector& start, const engine::FVector& end,
             const engine::FQuat& rotation, engine::collision::HitResult& hit) const;

 private:
  PawnShapeSweep(const engine::collision::Scene& scene, const engine::collision::SweepShape& shape,
                 const engine::FVector& scale, const engine::collision::SweepParams& params)
      : scene_(&scene), sweep_(shape, scale, params) {}

  const engine::collision::Scene* scene_;
  // The shape's convex and the scene's shapes near the last sweep that may stop it: a vehicle
  // sweeps at every step from about where it was, and would otherwise make its convex again and
  // search the whole scene's tree each time.
  engine::collision::PreparedSweep sweep_;
};

}  // namespace qalt
