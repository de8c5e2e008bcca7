/*
 * Carries out the core's line traces in the engine's scene, copying the request into engine
 * parameters and the engine's result back into the core's record.
 */
#include "Source/scene_world_tracer.h"

#include <type_traits>

#include "engine/scene/collision.h"
#include "engine/scene/trace.h"

namespace qalt {

// Ids pass between the two sides without conversion, which is only right while the types are
// identical; a change on either side stops the build here.
static_assert(std::is_same_v<WorldActorId, engine::ActorId> &&
                  std::is_same_v<WorldComponentId, engine::ComponentId>,
              "the core's actor and component ids are the engine's");

bool SceneWorldTracer::lineTraceSingle(WorldActorId calling_actor, const Eigen::Vector3d& start,
                                       const Eigen::Vector3d& end, TraceHitRecord* hit,
                                       WorldActorId ignore_actor, int channel) const {
  *hit = TraceHitRecord();
  // Kept per thread so that a lidar's many traces reuse the buffers instead of allocating.
  thread_local engine::TraceParams params;
  thread_local engine::HitResult scene_hit;
  params.channel = engine::CollisionChannelFromNumber(channel);
  // The parameters survive from the thread's previous trace, so its ignored actors must go first,
  // or they would be skipped in this one too.
  params.ignored_actor_ids.clear();
  params.ignored_actor_ids.push_back(calling_actor);
  params.ignored_actor_ids.push_back(ignore_actor);
  // On a miss the caller is left with the default record set at the top, not with values of an
  // earlier hit still in the buffer.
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

}  // namespace qalt
