// The snapshot's sweeps and box overlaps, on Bullet's convexes of the committed components.
#include <btBulletCollisionCommon.h>

#include <cmath>

#include "engine/collision/bullet_shapes_internal.h"
#include "engine/collision/component_sweep_internal.h"
#include "engine/collision/convex_queries_internal.h"
#include "engine/collision/eigen_conversions.h"
#include "engine/collision/ignored_actors_internal.h"
#include "engine/collision/scene_snapshot.h"

namespace engine::collision {

using internal::ComponentState;
using internal::IgnoredActors;
using internal::ToBullet;

// Each leaf points straight at a ComponentState, so the states must stay alive and in place as
// long as the tree is used. A state with no convex gets no leaf and so is not met by the sweeps
// and overlaps here.
void SceneSnapshot::BuildShapeTree() {
  for (std::size_t index = 0; index < components_.size(); ++index) {
    const ComponentState& state = *components_[index];
    if (state.convex.empty()) {
      continue;
    }
    shape_tree_.insert(internal::ShapeTreeVolume(state),
                       const_cast<void*>(static_cast<const void*>(&state)));
  }
}

// Makes this snapshot's own copy of a built tree, sparing it the insertions. Only nodes are
// copied: the leaves of both trees point at the same component states. shape_tree_nodes_ must be
// empty at the start, or the reservation below would be too small and the links into it would
// dangle. Three leaves, for example, need five nodes.
void SceneSnapshot::CopyShapeTree(const btDbvt& tree) {
  if (tree.m_root == nullptr) {
    return;
  }
  // A full binary tree: one inner node fewer than leaves. Reserved, so no node moves.
  shape_tree_nodes_.reserve(2 * static_cast<std::size_t>(tree.m_leaves) - 1);
  struct Pending {
    const btDbvtNode* from;
    btDbvtNode* parent;
    int child;
  };
  std::vector<Pending> pending{{tree.m_root, nullptr, 0}};
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    // The copied node still holds the source's links. Its parent is replaced here and its children
    // when they are popped in turn; a leaf keeps its data pointer unchanged.
    btDbvtNode& node = shape_tree_nodes_.emplace_back(*next.from);
    node.parent = next.parent;
    if (next.parent == nullptr) {
      shape_tree_.m_root = &node;
    } else {
      next.parent->childs[next.child] = &node;
    }
    if (next.from->isinternal()) {
      // Child 1 goes on the stack first so that child 0 comes off first, which puts a node's first
      // child right behind it in the array.
      pending.push_back({next.from->childs[1], &node, 1});
      pending.push_back({next.from->childs[0], &node, 0});
    }
  }
  shape_tree_.m_leaves = tree.m_leaves;
}

bool SceneSnapshot::SweepSingle(const SweepShape& shape, const FTransform& start,
                                const Eigen::Vector3d& end, const SweepParams& params,
                                HitResult* hit) const {
  return internal::SweepShapeTree(shape_tree_, IgnoredActors(params, actors_->by_name), shape,
                                  start, end, params, hit);
}

bool SceneSnapshot::SweepPrepared(const PreparedSweep& sweep, const FQuat& rotation,
                                  const FVector& location, const Eigen::Vector3d& end,
                                  HitResult* hit, std::uint64_t scene_uid) const {
  // The shapes kept in the sweep belong to one snapshot, which the key identifies. The version
  // alone could not tell apart two scenes that had reached the same number.
  return internal::SweepPreparedShapeTree(shape_tree_, actors_->by_name, sweep.data(), rotation,
                                          location, end, hit,
                                          internal::SnapshotKey{scene_uid, version_});
}

bool SceneSnapshot::OverlapBlockingTest(const OverlapBox& box, const TraceParams& params) const {
  const double norm = box.rotation.norm();
  // A box without volume finds nothing, and neither does a default OverlapBox, whose half extents
  // are zero. A zero rotation is refused because it cannot be normalised.
  if (!box.centre.allFinite() || !box.half_extents.allFinite() ||
      box.half_extents.minCoeff() <= 0.0 || !std::isfinite(norm) || norm == 0.0) {
    return false;
  }
  btBoxShape query(ToBullet(box.half_extents));
  query.setMargin(0);
  const Eigen::Quaterniond rotation = box.rotation.normalized();
  const btTransform query_to_world(
      btQuaternion(static_cast<btScalar>(rotation.x()), static_cast<btScalar>(rotation.y()),
                   static_cast<btScalar>(rotation.z()), static_cast<btScalar>(rotation.w())),
      ToBullet(box.centre));
  // The search volume takes in the tolerance as well, since a shape 0.04 away counts as touching
  // though its box may miss the bare query box.
  const btDbvtVolume volume = internal::WorldVolume(query, query_to_world, kContactTolerance);

  const IgnoredActors ignored(params, actors_->by_name);
  bool found = false;
  internal::VisitShapeTree(shape_tree_, volume, [&](const ComponentState& state) {
    // Only the component's own answer to the channel counts here, while a sweep needs both sides
    // to block. Once a piece is found, the remaining visits return at once.
    const ComponentDesc& desc = state.component.desc;
    if (found || ignored.Contains(desc.actor_id) ||
        desc.collision.Get(params.channel) != CollisionResponse::kBlock) {
      return;
    }
    internal::VisitCollisionPieces(
        state, volume, [&](const btConvexShape& piece, const btTransform& to_world) {
          if (found)
            return;
          const std::optional<internal::Separation> separation =
              internal::Separate(query, query_to_world, piece, to_world);
          // A gap of 0.04 counts as an overlap and one of 0.06 does not; a pair without a
          // separation result counts as apart.
          found = separation && separation->distance <= kContactTolerance;
        });
  });
  return found;
}

}  // namespace engine::collision
