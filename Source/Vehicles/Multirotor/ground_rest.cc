#include "Source/Vehicles/Multirotor/ground_rest.h"

#include "engine/framework/actor.h"
#include "engine/framework/engine_types.h"
#include "engine/framework/world.h"

namespace qalt {

namespace {

// The least upward component of a normal the ground lock takes for a level body's ground.
constexpr float kGroundNormalMinUp = 0.75f;

}  // namespace

std::optional<engine::FVector> findGroundRest(const engine::AActor& pawn,
                                              const engine::FQuat& rotation) {
  engine::UWorld* world = pawn.GetWorld();
  if (world == nullptr || world->GetMoveSweeper() == nullptr)
    return std::nullopt;
  const engine::FVector start = pawn.GetActorLocation();
  const engine::FVector end = start - engine::FVector(0, 0, kGroundRestMaxDrop);
  engine::FHitResult hit;
  if (!world->GetMoveSweeper()->SweepActor(pawn, start, end, rotation, hit) ||
      hit.bStartPenetrating || hit.ImpactNormal.Z < kGroundNormalMinUp)
    return std::nullopt;
  return hit.Location;
}

}  // namespace qalt
