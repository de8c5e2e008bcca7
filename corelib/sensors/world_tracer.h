#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <Eigen/Core>

// The engine world's line traces as the core library sees them. The core never includes the
// engine; the engine side implements `WorldTracer` over its scene and hands it to the traced
// sensors together with the vehicle's actor.
namespace qalt {

// An engine actor or component as traces name them; 0 is none.
using WorldActorId = uint64_t;
constexpr WorldActorId kNoWorldActor = 0;
using WorldComponentId = uint64_t;
constexpr WorldComponentId kNoWorldComponent = 0;

// The engine's collision channel numbers that the core traces on.
constexpr int kVisibilityTraceChannel = 3;

// The hit record of a line trace, engine units. A default record is the no-hit state: time 1,
// everything else zero.
struct TraceHitRecord {
  // A hit that stops the trace was found.
  bool blocking_hit = false;
  // Fraction of the segment from its start to the impact, 0..1.
  double time = 1.0;
  // From the start to the impact, engine units.
  double distance = 0.0;
  // World position of the impact, engine units (z up).
  Eigen::Vector3d impact_point = Eigen::Vector3d::Zero();
  // World unit normal of the surface hit, facing the segment's start.
  Eigen::Vector3d impact_normal = Eigen::Vector3d::Zero();
  WorldActorId actor = kNoWorldActor;
  WorldComponentId component = kNoWorldComponent;
  // Custom-depth stencil value (segmentation ID) of the component hit.
  int stencil = 0;
};

// One segment of a batched trace, engine units.
struct TraceSegment {
  Eigen::Vector3d start = Eigen::Vector3d::Zero();
  Eigen::Vector3d end = Eigen::Vector3d::Zero();
};

// Line traces against the engine world's collision geometry. Implementations are safe to call
// from any thread at once (the traced sensors trace on the physics thread).
class WorldTracer {
 public:
  virtual ~WorldTracer() = default;

  // The first blocking hit on the segment from start to end (engine units) on the collision
  // channel, passing by the calling actor and the ignored actor (either may be kNoWorldActor).
  // `hit` is reset to the no-hit state first and filled on a hit; returns whether there is one.
  // Throws std::invalid_argument for a channel the engine does not have.
  virtual bool lineTraceSingle(WorldActorId calling_actor, const Eigen::Vector3d& start,
                               const Eigen::Vector3d& end, TraceHitRecord* hit,
                               WorldActorId ignore_actor, int channel) const = 0;

  // `lineTraceSingle` of each of `count` segments into hits[0 .. count), in order (a miss leaves
  // the no-hit record). An implementation may trace them all against one state of the world,
  // which a scan wants anyway; this default traces them one by one.
  virtual void lineTraceSingleBatch(WorldActorId calling_actor, const TraceSegment* segments,
                                    size_t count, TraceHitRecord* hits, WorldActorId ignore_actor,
                                    int channel) const;

  // Calls body(begin, end) for each range [k * grain, min(count, (k + 1) * grain)) of
  // [0, count) (a grain of 0 counts as 1), possibly several at once on other threads, and
  // returns when every range is done; an exception a range throws reaches the caller. A scan
  // spreads its lasers over the cores this way, so `body` must be safe to run on several threads
  // at once. This default runs the ranges in order on the calling thread.
  virtual void forEachRange(size_t count, size_t grain,
                            const std::function<void(size_t, size_t)>& body) const;
};

}  // namespace qalt
