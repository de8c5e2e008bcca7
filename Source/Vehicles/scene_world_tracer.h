#pragma once

#include <cstddef>

#include <Eigen/Core>

#include "corelib/sensors/world_tracer.h"
#include "engine/collision/scene.h"

namespace qalt {

// The core library's line traces answered by the engine scene's collision geometry. Actor ids
// are the engine's; traces run on the scene's latest published snapshot, so they are safe from
// any thread while the game thread changes the world. The scene must outlive the tracer.
class SceneWorldTracer : public WorldTracer {
 public:
  explicit SceneWorldTracer(const engine::collision::Scene& scene) : scene_(scene) {}

  bool lineTraceSingle(WorldActorId calling_actor, const Eigen::Vector3d& start,
                       const Eigen::Vector3d& end, TraceHitRecord* hit, WorldActorId ignore_actor,
                       int channel) const override;
  // All segments against one snapshot of the scene.
  void lineTraceSingleBatch(WorldActorId calling_actor, const TraceSegment* segments, size_t count,
                            TraceHitRecord* hits, WorldActorId ignore_actor,
                            int channel) const override;

 private:
  const engine::collision::Scene& scene_;
};

}  // namespace qalt
