#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <BulletCollision/BroadphaseCollision/btDbvt.h>
#include <Eigen/Geometry>

#include "engine/collision/component_desc.h"
#include "engine/collision/component_state_internal.h"
#include "engine/collision/embree_ref_internal.h"
#include "engine/collision/sweep.h"
#include "engine/collision/trace.h"
#include "engine/core/worker_pool.h"

namespace engine::collision {

class Scene;

// A shape cameras see, as a renderer that draws shapes directly (rather than tracing a ray per
// pixel) reads it.
struct RenderedShape {
  enum class Kind : std::uint8_t { kBox, kSphere, kCylinder, kPlane, kMesh };
  const SceneComponent* component = nullptr;
  Kind kind = Kind::kBox;
  // The unit shape's frame (the box [-1, 1]^3, the unit sphere, the cylinder of radius 1 with z
  // in [-1, 1], the square [-1, 1]^2 at z = 0) or the mesh's to the world, and back.
  Eigen::Affine3d to_world = Eigen::Affine3d::Identity();
  Eigen::Affine3d from_world = Eigen::Affine3d::Identity();
  const TriangleMesh* mesh = nullptr;  // kMesh only
};

// The exact test a trace makes of a closed unit shape (box, sphere, cylinder), on the segment
// origin + t * direction, t in [0, 1], in world units: the nearest t and the unit world normal
// facing the segment's start. `started_inside` tells a segment that starts inside the shape
// (then t is 0).
bool IntersectRenderedShape(const RenderedShape& shape, const Eigen::Vector3d& origin,
                            const Eigen::Vector3d& direction, double* t, Eigen::Vector3f* normal,
                            bool* started_inside);

// One committed state of the scene's geometry. Immutable: any thread may query it at any time,
// and it stays whole however the scene changes after, for as long as it is held. Take one
// snapshot for a batch of related traces (a lidar scan, a rendered frame) so they all see the
// same world. Points are engine units; segments run from start (time 0) to end (time 1).
// Queries never throw: a zero-length segment finds nothing, and so does one with an end that
// is not finite or lies beyond kMaxTraceCoordinate, for which the scene also logs a warning
// (once, for the first such segment any of its snapshots is asked to trace).
class SceneSnapshot {
 public:
  ~SceneSnapshot();
  SceneSnapshot(const SceneSnapshot&) = delete;
  SceneSnapshot& operator=(const SceneSnapshot&) = delete;

  // The first blocking hit. `hit` is reset to the no-hit state first and filled on a hit.
  bool TraceSingle(const Eigen::Vector3d& start, const Eigen::Vector3d& end,
                   const TraceParams& params, HitResult* hit) const;
  // Whether any blocking hit lies on the segment (cheaper than TraceSingle).
  bool TraceTest(const Eigen::Vector3d& start, const Eigen::Vector3d& end,
                 const TraceParams& params) const;
  // The overlaps before the first blocking hit, nearest first and one per component, then that
  // blocking hit; returns whether there is one. `hits` is cleared first.
  bool TraceMulti(const Eigen::Vector3d& start, const Eigen::Vector3d& end,
                  const TraceParams& params, std::vector<HitResult>* hits) const;

  // TraceSingle for each of `count` segments into hits[0 .. count), spread over `pool` when given.
  void TraceSingleBatch(const TraceSegment* segments, std::size_t count, const TraceParams& params,
                        RayHit* hits, WorkerPool* pool = nullptr) const;
  void TraceSingleBatch(const std::vector<TraceSegment>& segments, const TraceParams& params,
                        std::vector<RayHit>* hits, WorkerPool* pool = nullptr) const;
  // TraceTest for each of `count` segments: blocked[i] is 1 when segment i is blocked, else 0.
  // Fastest for segments that start close together and point alike.
  void TraceTestBatch(const TraceSegment* segments, std::size_t count, const TraceParams& params,
                      std::uint8_t* blocked) const;

  // Sweeps and overlaps test simple collision (a mesh is its box, a plane a flat box) with
  // Bullet. They never throw: a bad shape, box or transform finds nothing.

  // The first blocking hit of `shape`, placed by `start` (scale included), moved in a straight
  // line to `end` keeping its rotation. `hit->location` is where the shape may move to: just
  // short of the contact, or the start when the move is refused because it starts inside or
  // touching a shape and would go further in (then time 0, with `start_penetrating` and the
  // depth when inside). A shape it starts in or touches but leaves, or moves along, lets it
  // through. False when the move is free; `hit` is reset first.
  bool SweepSingle(const SweepShape& shape, const FTransform& start, const Eigen::Vector3d& end,
                   const SweepParams& params, HitResult* hit) const;
  // Whether a component that blocks `params.channel` overlaps or touches the box (shapes already
  // overlapping it count; ignored actors do not).
  bool OverlapBlockingTest(const OverlapBox& box, const TraceParams& params) const;

  // Components in creation order (colliding or not).
  std::size_t component_count() const { return components_.size(); }
  const SceneComponent& component(std::size_t index) const { return components_[index]->component; }
  // nullptr when no such component was committed.
  const SceneComponent* FindComponent(ComponentId id) const;
  // The actor's components in creation order; empty for an unknown actor.
  std::vector<const SceneComponent*> ActorComponents(ActorId actor_id) const;

  // World box of a component; none for an unknown one.
  std::optional<Eigen::AlignedBox3d> ComponentBounds(ComponentId id) const;
  // World box of all of an actor's components; an empty box (isEmpty()) for an unknown actor.
  Eigen::AlignedBox3d ActorBounds(ActorId actor_id) const;

  // Every shape cameras see, in component order (the order traces break ties in).
  const std::vector<RenderedShape>& rendered_shapes() const { return rendered_shapes_; }

  // Counts commits: a later snapshot of the same scene has a larger version.
  std::uint64_t version() const { return version_; }

 private:
  friend class Scene;

  // Which components each actor has (positions in components_) and which actors have each name.
  struct ActorIndex {
    std::unordered_map<ActorId, std::vector<std::size_t>> components;
    std::unordered_map<std::string, std::vector<ActorId>> by_name;
  };

  // `untraceable_reported` is shared by the scene's snapshots, so the scene warns only once.
  // `actors`, when given, is the index of a snapshot of the same components in the same order;
  // `shape_tree`, when given, is a tree over exactly the components with a convex, to copy.
  SceneSnapshot(internal::DeviceRef device, std::uint64_t version,
                std::vector<std::shared_ptr<const internal::ComponentState>> components,
                std::shared_ptr<std::atomic<bool>> untraceable_reported,
                std::shared_ptr<const ActorIndex> actors = nullptr,
                const btDbvt* shape_tree = nullptr);

  // Whether the segment can be traced; logs the scene's one warning for a segment that is not
  // finite or out of range.
  bool Traceable(const Eigen::Vector3d& start, const Eigen::Vector3d& end) const;
  // The same in the segment's own precision (a comparison fails for NaN and infinity alike);
  // only a bad segment takes the slower path that reports it.
  bool Traceable(const TraceSegment& segment) const {
    constexpr auto kLimit = static_cast<float>(kMaxTraceCoordinate);
    bool within = true;
    for (int k = 0; k < 3; ++k)
      within &= std::fabs(segment.start[k]) <= kLimit && std::fabs(segment.end[k]) <= kLimit;
    if (within)
      return segment.start != segment.end;
    return Traceable(segment.start.cast<double>(), segment.end.cast<double>());
  }

  // A prepared sweep on this snapshot, of the scene `scene_uid`.
  bool SweepPrepared(const PreparedSweep& sweep, const FQuat& rotation, const FVector& location,
                     const Eigen::Vector3d& end, HitResult* hit, std::uint64_t scene_uid) const;

  // Fills shape_tree_ by inserting every component with a convex; part of construction.
  void BuildShapeTree();
  // Fills shape_tree_ with a copy of `tree`, its nodes in shape_tree_nodes_.
  void CopyShapeTree(const btDbvt& tree);

  internal::DeviceRef device_;
  internal::SceneRef top_;
  std::uint64_t version_ = 0;
  std::vector<std::shared_ptr<const internal::ComponentState>> components_;
  // The world boxes of the components with simple collision; leaves hold their states.
  btDbvt shape_tree_;
  // The nodes of a copied shape_tree_, which the tree then does not own.
  std::vector<btDbvtNode> shape_tree_nodes_;
  // Indexed by the instance ID Embree reports.
  std::vector<internal::TraceSlot> slots_;
  std::vector<RenderedShape> rendered_shapes_;
  std::shared_ptr<const ActorIndex> actors_;
  // Per channel, whether some traced component overlaps on it: traces on it then need the filter
  // to pass overlaps by.
  std::array<bool, kCollisionChannelCount> has_overlaps_{};
  std::shared_ptr<std::atomic<bool>> untraceable_reported_;
};

}  // namespace engine::collision
