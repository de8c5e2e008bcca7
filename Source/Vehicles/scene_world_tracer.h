#pragma once

#include <cstddef>

#include <Eigen/Core>

#include "corelib/sensors/world_tracer.h"
#include "engine/collision/scene.h"
#include "engine/core/worker_pool.h"

namespace qalt {

// The core library's line traces answered by the engine scene's collision geometry. Actor ids
// are the engine's; traces run on the scene's latest published snapshot, so they are safe from
// any thread while the game thread changes the world. The scene must outlive the tracer.
class SceneWorldTracer : public WorldTracer {
 public:
  // Spreads scans over the process's trace workers, one per core, shared by every tracer.
  explicit SceneWorldTracer(const engine::collision::Scene& scene);
  // Spreads scans over `pool`; nullptr runs them on the calling thread. The pool must outlive
  // the tracer.
  SceneWorldTracer(const engine::collision::Scene& scene, engine::WorkerPool* pool)
      : scene_(scene), pool_(pool) {}

  bool lineTraceSingle(WorldActorId calling_actor, const Eigen::Vector3d& start,
                       const Eigen::Vector3d& end, TraceHitRecord* hit, WorldActorId ignore_actor,
                       int channel) const override;
  // All segments against one snapshot of the scene.
  void lineTraceSingleBatch(WorldActorId calling_actor, const TraceSegment* segments, size_t count,
                            TraceHitRecord* hits, WorldActorId ignore_actor,
                            int channel) const override;
  // Over the pool when there is one; the calling thread takes part.
  void forEachRange(size_t count, size_t grain,
                    const std::function<void(size_t, size_t)>& body) const override;

 private:
  const engine::collision::Scene& scene_;
  engine::WorkerPool* pool_;
};

}  // namespace qalt
