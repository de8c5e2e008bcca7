/*
 * Runs line traces through the world that the calling actor belongs to, either storing a hit or
 * only answering yes or no. Each trace finds that world first and returns false when there is
 * none, then passes the world a query that leaves out both the calling actor and one other actor.
 * Traces that report a hit clear the caller's result before doing anything else, and no state is
 * kept between calls.
 */
#include <vector>

#include "Source/World/vonr_blueprint_lib.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"

// The blueprint library's line traces, kept apart from its lookups.
namespace qalt {

namespace {

// The engine's default query (simple collision, no trace tag) ignoring both actors.
engine::FCollisionQueryParams traceParams(const engine::AActor* calling_actor,
                                          const engine::AActor* ignore_actor) {
  engine::FCollisionQueryParams params;
  // Keeps a trace that starts inside the calling actor's own body from reporting that actor.
  params.AddIgnoredActor(calling_actor);
  params.AddIgnoredActor(ignore_actor);
  return params;
}

// Folds a null actor into the same null result as an actor in no world, so callers need one check.
engine::UWorld* worldOf(const engine::AActor* actor) {
  return actor == nullptr ? nullptr : actor->GetWorld();
}

}  // namespace

bool UVonrBlueprintLib::lineTraceSingle(const engine::AActor* calling_actor,
                                        const engine::FVector& start, const engine::FVector& end,
                                        engine::FHitResult& hit, const engine::AActor* ignore_actor,
                                        engine::ECollisionChannel channel) {
  // Cleared before the world check, so a caller that reuses one result for several traces does not
  // read an old hit after the early return.
  hit.Reset();
  engine::UWorld* world = worldOf(calling_actor);
  if (world == nullptr)
    return false;
  return world->LineTraceSingleByChannel(hit, start, end, channel,
                                         traceParams(calling_actor, ignore_actor));
}

// For callers that need no hit details: no result is filled in, so the return value is the whole
// answer.
bool UVonrBlueprintLib::lineTraceTest(const engine::AActor* calling_actor,
                                      const engine::FVector& start, const engine::FVector& end,
                                      const engine::AActor* ignore_actor,
                                      engine::ECollisionChannel channel) {
  engine::UWorld* world = worldOf(calling_actor);
  if (world == nullptr)
    return false;
  return world->LineTraceTestByChannel(start, end, channel,
                                       traceParams(calling_actor, ignore_actor));
}

bool UVonrBlueprintLib::lineTraceLastHit(const engine::AActor* calling_actor,
                                         const engine::FVector& start, const engine::FVector& end,
                                         engine::FHitResult& hit,
                                         const engine::AActor* ignore_actor,
                                         engine::ECollisionChannel channel) {
  hit.Reset();
  engine::UWorld* world = worldOf(calling_actor);
  if (world == nullptr)
    return false;
  std::vector<engine::FHitResult> hits;
  // The return value is the world's own answer, not whether the list has entries, so `hit` and the
  // result must be read separately.
  const bool blocked = world->LineTraceMultiByChannel(hits, start, end, channel,
                                                      traceParams(calling_actor, ignore_actor));
  // `back()` on an empty vector is undefined; with no entries `hit` stays as `Reset` left it.
  if (!hits.empty())
    hit = hits.back();
  return blocked;
}

}  // namespace qalt
