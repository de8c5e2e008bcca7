#pragma once

#include <btBulletCollisionCommon.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <BulletCollision/BroadphaseCollision/btDbvt.h>

#include "engine/collision/bullet_shapes_internal.h"
#include "engine/collision/component_state_internal.h"
#include "engine/collision/ignored_actors_internal.h"
#include "engine/collision/sweep.h"
#include "engine/collision/trace.h"
#include "engine/core/transform.h"

namespace engine::collision::internal {

// Shape trees: btDbvt trees over the world boxes of components with a convex, each leaf's data a
// `const ComponentState*`. A snapshot builds one over its components; the scene keeps one over
// its staged components, moved leaf by leaf.

// The world box of the convex placed by `to_world`, grown by `margin` (engine units).
btDbvtVolume WorldVolume(const btConvexShape& shape, const btTransform& to_world, double margin);
// The box of a component's leaf; the component must have a convex.
btDbvtVolume ShapeTreeVolume(const ComponentState& state);

// Calls `visit(const ComponentState&)` for every leaf whose box meets `volume`.
template <typename Visit>
void VisitShapeTree(const btDbvt& tree, const btDbvtVolume& volume, Visit&& visit) {
  struct Visitor : btDbvt::ICollide {
    explicit Visitor(Visit& visit_in) : visit(visit_in) {}
    void Process(const btDbvtNode* leaf) override {
      visit(*static_cast<const ComponentState*>(leaf->data));
    }
    Visit& visit;
  };
  Visitor visitor(visit);
  tree.collideTV(tree.m_root, volume, visitor);
}

// The leaves of one snapshot's shape tree near a prepared sweep that could stop it: every leaf
// whose box meets `region`, in the tree's order, with its box, but those of the actors the sweep
// passes by and those it does not block or that do not block it. A sweep whose box lies inside
// `region` meets exactly those of them whose boxes meet its own. The convex moved is made once.
struct PreparedSweepData {
  PreparedSweepData(const SweepShape& shape_in, const FVector& scale_in,
                    const SweepParams& params_in);

  SweepShape shape;
  FVector scale;
  SweepParams params;
  // Empty when the shape or the scale cannot be swept.
  ConvexBody mover;
  // The actors passed by, when they are all given by id (names resolve in each snapshot).
  std::optional<IgnoredActors> ignored_by_id;

  struct Near {
    btDbvtVolume volume;
    const ComponentState* state;
  };
  // The snapshot the leaves are of (its scene's uid and its version), when `filled`.
  bool filled = false;
  std::uint64_t scene_uid = 0;
  std::uint64_t version = 0;
  btDbvtVolume region;
  std::vector<Near> near;
  std::uint64_t lookups = 0;
};

// How far (engine units) the region looked up around a sweep reaches beyond the sweep's box: a
// vehicle moves a few units a step, so one lookup serves every step until the next commit.
constexpr double kNeighbourhoodMargin = 50.0;

// The snapshot a sweep runs on, for its neighbourhood.
struct SnapshotKey {
  std::uint64_t scene_uid = 0;
  std::uint64_t version = 0;
};

// The sweep of SceneSnapshot::SweepSingle over the components of a shape tree. Of shapes met at
// the same time the one with the lowest component id stops it, so the answer does not depend on
// how the tree was built.
bool SweepShapeTree(const btDbvt& tree, const IgnoredActors& ignored, const SweepShape& shape,
                    const FTransform& start, const Eigen::Vector3d& end, const SweepParams& params,
                    HitResult* hit);

// The box a sweep of `mover` from `start` (its rotation and translation; the scale is in the
// convex) to `end` searches for what may stop it; none for a sweep that cannot meet anything (no
// length, or a start or end that is not finite).
std::optional<btDbvtVolume> SweptVolume(const ConvexBody& mover, const FTransform& start,
                                        const Eigen::Vector3d& end);

// The leaves of `tree` whose boxes meet `region` and that may stop a sweep with `params` passing
// by `ignored`, in the tree's order, appended to `near`.
void CollectMayStop(const btDbvt& tree, const btDbvtVolume& region, const IgnoredActors& ignored,
                    const SweepParams& params, std::vector<PreparedSweepData::Near>* near);

// The sweep of SweepShapeTree with its convex made already (`mover`, of the shape at the start's
// scale), among the leaves of `near` whose boxes meet the sweep's: the same answer when `near`
// holds every leaf that may stop the sweep and meets its box.
bool SweepConvexAmong(const std::vector<PreparedSweepData::Near>& near, const ConvexBody& mover,
                      const FTransform& start, const Eigen::Vector3d& end, HitResult* hit);

// The same sweep of `sweep`'s shape, scale and params from `rotation` and `location`, among the
// leaves `sweep` keeps of the snapshot `key` names: filled again from `tree` (with the actors
// passed by resolved through `actors_by_name`) when they are of another snapshot or the sweep
// leaves their region.
bool SweepPreparedShapeTree(
    const btDbvt& tree, const std::unordered_map<std::string, std::vector<ActorId>>& actors_by_name,
    PreparedSweepData& sweep, const FQuat& rotation, const FVector& location,
    const Eigen::Vector3d& end, HitResult* hit, SnapshotKey key);

}  // namespace engine::collision::internal
