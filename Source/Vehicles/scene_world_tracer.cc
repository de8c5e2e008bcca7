/*
 * Answers line traces by filling an engine query, running it on the scene and copying each result
 * into the core's hit record. Single traces go to the scene directly, while a batch runs on one
 * snapshot through flat arrays. Query and result buffers are thread-local, so ranges spread over
 * the pool can trace at the same time without sharing scratch memory. A miss leaves a default
 * record, so no caller sees values from an earlier trace.
 */
#include "Source/Vehicles/scene_world_tracer.h"

#include <type_traits>
#include <vector>

#include "engine/collision/collision_responses.h"
#include "engine/collision/trace.h"

namespace qalt {

// Lets the ids be assigned between the two sides without conversion, in queries and in hits alike.
static_assert(std::is_same_v<WorldActorId, engine::collision::ActorId> &&
                  std::is_same_v<WorldComponentId, engine::collision::ComponentId>,
              "the core's actor and component ids are the engine's");

namespace {

// The trace query for the channel, passing by both actors. Kept per thread so that a lidar's
// many traces reuse its buffer instead of allocating.
const engine::collision::TraceParams& queryFor(WorldActorId calling_actor,
                                               WorldActorId ignore_actor, int channel) {
  // The returned reference is to this one object, so the next call on the same thread overwrites
  // it. Use it up before asking for another.
  thread_local engine::collision::TraceParams params;
  params.channel = engine::collision::CollisionChannelFromNumber(channel);
  // Without the clear, actors ignored by earlier traces on this thread would stay invisible to
  // this one.
  params.ignored_actor_ids.clear();
  params.ignored_actor_ids.push_back(calling_actor);
  params.ignored_actor_ids.push_back(ignore_actor);
  return params;
}

// Made at the first tracer, so a process without traced sensors starts no threads for them.
engine::WorkerPool& traceWorkers() {
  // Initialisation of a local static is thread-safe, so tracers first made on several threads
  // still share one pool.
  static engine::WorkerPool pool;
  return pool;
}

}  // namespace

SceneWorldTracer::SceneWorldTracer(const engine::collision::Scene& scene)
    : SceneWorldTracer(scene, &traceWorkers()) {}

bool SceneWorldTracer::lineTraceSingle(WorldActorId calling_actor, const Eigen::Vector3d& start,
                                       const Eigen::Vector3d& end, TraceHitRecord* hit,
                                       WorldActorId ignore_actor, int channel) const {
  const engine::collision::TraceParams& params = queryFor(calling_actor, ignore_actor, channel);
  *hit = TraceHitRecord();
  thread_local engine::collision::HitResult scene_hit;
  if (!scene_.TraceSingle(start, end, params, &scene_hit)) {
    return false;
  }
  hit->blocking_hit = scene_hit.blocking_hit;
  hit->time = scene_hit.time;
  hit->distance = scene_hit.distance;
  hit->impact_point = scene_hit.impact_point;
  hit->impact_normal = scene_hit.impact_normal;
  hit->actor = scene_hit.actor_id;
  hit->component = scene_hit.component_id;
  hit->stencil = scene_hit.stencil;
  return true;
}

// `hits` needs room for `count` records; record i answers segment i. A count of zero writes none.
void SceneWorldTracer::lineTraceSingleBatch(WorldActorId calling_actor,
                                            const TraceSegment* segments, size_t count,
                                            TraceHitRecord* hits, WorldActorId ignore_actor,
                                            int channel) const {
  const engine::collision::TraceParams& params = queryFor(calling_actor, ignore_actor, channel);
  thread_local std::vector<engine::collision::TraceSegment> scene_segments;
  thread_local std::vector<engine::collision::RayHit> scene_hits;
  scene_segments.resize(count);
  for (size_t i = 0; i < count; ++i) {
    // Narrowed to float, so precision falls with distance from the origin: near 1,000,000 units,
    // neighbouring values are 0.0625 apart.
    scene_segments[i].start = segments[i].start.cast<float>();
    scene_segments[i].end = segments[i].end.cast<float>();
  }
  scene_.Snapshot()->TraceSingleBatch(scene_segments, params, &scene_hits);
  // Copied from a record made once: a fresh temporary per trace costs a stall in the copy.
  const TraceHitRecord no_hit;
  for (size_t i = 0; i < count; ++i) {
    const engine::collision::RayHit& scene_hit = scene_hits[i];
    TraceHitRecord& hit = hits[i];
    if (!scene_hit.blocking_hit) {
      hit = no_hit;
      continue;
    }
    hit.blocking_hit = true;
    hit.time = scene_hit.time;
    hit.distance = scene_hit.distance;
    hit.impact_point = scene_hit.impact_point.cast<double>();
    hit.impact_normal = scene_hit.impact_normal.cast<double>();
    hit.actor = scene_hit.actor_id;
    hit.component = scene_hit.component_id;
    hit.stencil = scene_hit.stencil;
  }
}

void SceneWorldTracer::forEachRange(size_t count, size_t grain,
                                    const std::function<void(size_t, size_t)>& body) const {
  // Without a pool the base class runs the ranges.
  if (pool_ == nullptr) {
    WorldTracer::forEachRange(count, grain, body);
    return;
  }
  pool_->ParallelFor(count, grain, body);
}

}  // namespace qalt
