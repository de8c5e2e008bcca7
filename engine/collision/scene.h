#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <BulletCollision/BroadphaseCollision/btDbvt.h>
#include <Eigen/Geometry>

#include "engine/collision/component_desc.h"
#include "engine/collision/component_sweep_internal.h"
#include "engine/collision/embree_prototypes_internal.h"
#include "engine/collision/scene_snapshot.h"
#include "engine/collision/sweep.h"
#include "engine/collision/trace.h"

namespace engine::collision {

// The world's geometry for ray queries: the primitive components of every actor, kept in step
// by the actors that own them.
//
// Changes (add, move, remove, ...) are staged and take effect together at the next Commit(), which
// publishes a new immutable SceneSnapshot. Queries run on the latest published snapshot, so a
// trace never sees half of a change, and a commit never waits for running traces: they finish on
// the snapshot they started with. A move costs a record update, and the component's next form
// keeps its shapes; a setter given what the component has already changes nothing. A commit
// rebuilds only the top-level structure over the components' instances (about 0.1 ms for 100
// components), copies the staged shape tree, and keeps the actors' index while no component
// came or went. The world commits once per frame; code that must trace its own fresh changes
// commits first (a commit without changes costs nothing).
//
// Every member is safe to call from any thread. Setters throw std::invalid_argument for an
// unknown component or a bad value; Commit() throws std::runtime_error if Embree fails.
class Scene {
 public:
  // Throws std::runtime_error when Embree cannot start.
  Scene();
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Stages a new component; throws std::invalid_argument for a bad shape or transform.
  ComponentId AddComponent(const ComponentDesc& desc);
  void SetTransform(ComponentId id, const FTransform& transform);
  void SetShape(ComponentId id, const Shape& shape);
  void SetStencil(ComponentId id, int stencil);
  void SetRenderCustomDepth(ComponentId id, bool render_custom_depth);
  void SetMaterialColor(ComponentId id, const FLinearColor& color);
  void SetSurface(ComponentId id, std::shared_ptr<const FComponentSurface> surface);
  void SetCollision(ComponentId id, const CollisionResponses& collision);
  void SetObjectType(ComponentId id, CollisionChannel object_type);
  void SetVisible(ComponentId id, bool visible);
  // Every setter above at once, from the fields of `desc` they set (its actor and names are not
  // read), under one lock; throws before any change for a bad shape or transform. A setter given
  // the value the component has already changes nothing; a move alone keeps its shapes.
  void Update(ComponentId id, const ComponentDesc& desc);
  void RemoveComponent(ComponentId id);
  // Removes every component of the actor (none is fine).
  void RemoveActor(ActorId actor_id);

  // Publishes every staged change as one new snapshot; does nothing when there is none.
  void Commit();
  bool HasPendingChanges() const;

  // The latest published snapshot; never null.
  std::shared_ptr<const SceneSnapshot> Snapshot() const;

  // Queries on the latest snapshot; see SceneSnapshot.
  bool TraceSingle(const Eigen::Vector3d& start, const Eigen::Vector3d& end,
                   const TraceParams& params, HitResult* hit) const;
  bool TraceTest(const Eigen::Vector3d& start, const Eigen::Vector3d& end,
                 const TraceParams& params) const;
  bool TraceMulti(const Eigen::Vector3d& start, const Eigen::Vector3d& end,
                  const TraceParams& params, std::vector<HitResult>* hits) const;
  bool SweepSingle(const SweepShape& shape, const FTransform& start, const Eigen::Vector3d& end,
                   const SweepParams& params, HitResult* hit) const;
  // The same sweep of `sweep`'s shape, scale and params, from `location` turned by `rotation`,
  // looking for what it may meet among the shapes `sweep` found near its last sweep on this
  // snapshot: for a shape swept at every step from about where it was, without a search of the
  // whole scene each time.
  bool SweepSingle(const PreparedSweep& sweep, const FQuat& rotation, const FVector& location,
                   const Eigen::Vector3d& end, HitResult* hit) const;
  bool OverlapBlockingTest(const OverlapBox& box, const TraceParams& params) const;
  std::optional<Eigen::AlignedBox3d> ComponentBounds(ComponentId id) const;

  // SweepSingle on the staged state instead of the latest snapshot: every change made so far
  // counts, committed or not, and nothing is published. For moves that must meet what moved
  // just before them (the pawns of one frame, one after another) without a commit each: a
  // commit rebuilds the whole scene, this moves only the changed components' leaves.
  bool SweepSingleStaged(const SweepShape& shape, const FTransform& start,
                         const Eigen::Vector3d& end, const SweepParams& params, HitResult* hit);
  // SweepSingleStaged of a staged component's own shape, as the component moves: on the channel
  // of its object type, stopped by what blocks it and what it blocks, passing by the components
  // of `ignored_actor` (its own actor, say; kNoActor for none). False, with `hit` reset, for an
  // unknown component.
  bool SweepComponentStaged(ComponentId mover, const FTransform& start, const Eigen::Vector3d& end,
                            ActorId ignored_actor, HitResult* hit);
  // The staged record of a component, committed or not; none for an unknown id.
  std::optional<ComponentDesc> StagedDesc(ComponentId id) const;
  Eigen::AlignedBox3d ActorBounds(ActorId actor_id) const;

 private:
  struct Staged {
    ComponentDesc desc;
    // The committed form; null until the next commit (or staged sweep) after a change.
    std::shared_ptr<const internal::ComponentState> state;
    // The form the staged shape tree holds, kept alive for its leaf; null with no leaf.
    std::shared_ptr<const internal::ComponentState> indexed;
    btDbvtNode* leaf = nullptr;
    // The last form made, while every change since is a move that keeps the scale: the next
    // form takes its shapes. Null otherwise.
    std::shared_ptr<const internal::ComponentState> moved_from;
    // The leaf's box before its first move of the current drift epoch (see drift_), and that
    // epoch.
    btDbvtVolume epoch_volume;
    std::uint64_t epoch = 0;
    // What the component's last staged sweep found clear: no leaf that could stop it (passing by
    // `ignored`) met `region` when the tree was at `generation` and `drift_base`.
    struct Clearance {
      bool valid = false;
      std::uint64_t generation = 0;
      double drift_base = 0;
      ActorId ignored = kNoActor;
      btDbvtVolume region;
    } clearance;
  };

  // The latest snapshot through a per-thread cache, so that traces from many threads at once do
  // not contend on the lock and reference count. Valid until this thread's next call.
  const SceneSnapshot& LatestForThisThread() const;

  // The staged record of `id`; throws for an unknown id. Needs write_mutex_.
  Staged& Find(ComponentId id);
  // The same, or null for an unknown id. Needs write_mutex_.
  Staged* Lookup(ComponentId id);
  // Marks the staged record of `id` changed: `moved` when the change is a move alone, its scale
  // kept. Needs write_mutex_.
  void MarkChanged(ComponentId id, Staged& staged, bool moved);
  // Sets the staged field to `value` and marks the record changed, unless it holds that already.
  template <typename T>
  void Set(ComponentId id, Staged& staged, T ComponentDesc::*field, T value);
  void SetTransformLocked(ComponentId id, Staged& staged, const FTransform& checked);
  void SetShapeLocked(ComponentId id, Staged& staged, const Shape& shape);
  void SetSurfaceLocked(ComponentId id, Staged& staged,
                        std::shared_ptr<const FComponentSurface> surface);
  // Makes the committed form of a changed component. Needs write_mutex_.
  void MakeState(ComponentId id, Staged& staged);
  // Brings the staged shape tree up to the staged components, making the committed form of
  // each changed one. Needs write_mutex_.
  void IndexStaged();
  // Takes the component's leaf out of the staged shape tree. Needs write_mutex_.
  void Unindex(Staged& staged);
  // Counts a move of the staged leaf to `volume` in the drift. Needs write_mutex_.
  void NoteLeafMove(Staged& staged, const btDbvtVolume& volume);
  // SweepComponentStaged of a mover whose own form holds the convex it sweeps. Needs
  // write_mutex_, and the staged tree indexed.
  bool SweepStagedConvex(Staged& mover, const internal::ConvexBody& convex, const FTransform& start,
                         const Eigen::Vector3d& end, ActorId ignored_actor,
                         const SweepParams& params, HitResult* hit);

  mutable std::mutex write_mutex_;
  internal::EmbreePrototypes prototypes_;
  // In id order, the order every snapshot lists them in.
  std::map<ComponentId, Staged> staged_;
  // The same records by id, found without a walk down the tree: every pawn's move of a frame
  // looks its record up twice (its sweep and its new place), and at 500 drones each walk down a
  // tree of thousands met a cache miss at every level.
  std::unordered_map<ComponentId, Staged*> by_id_;
  // The same records in id order, so that a commit's walk over them asks for the next ones
  // ahead (a walk down the map waits for each node in turn).
  std::vector<std::pair<ComponentId, Staged*>> in_order_;
  ComponentId next_id_ = 1;
  bool dirty_ = false;
  // Whether components came or went since the last commit (which the actors' index follows).
  bool members_changed_ = true;
  std::uint64_t version_ = 0;
  // The staged components with a convex, leaves holding their `indexed` state.
  btDbvt staged_tree_;
  // Components changed since IndexStaged last ran (repeats allowed).
  std::vector<ComponentId> unindexed_;
  // How far the staged leaves may have moved, for the clearances of staged sweeps. Any leaf's
  // box moves, between two moments, by at most twice the drift's growth between them, each
  // corner on each axis: an epoch (from one commit to the next) adds the most any leaf moved
  // from where the epoch found it. A change the drift does not bound (a leaf added, a change
  // that is not a move, a move by no finite distance) starts a new generation instead, and a
  // clearance holds only within its own.
  std::uint64_t generation_ = 0;
  std::uint64_t epoch_ = 1;
  double drift_closed_ = 0;
  double epoch_drift_ = 0;
  // The leaves near a staged sweep, kept for the next one's list.
  std::vector<internal::PreparedSweepData::Near> near_scratch_;

  // Tells this scene's entries apart in the per-thread caches; never reused.
  const std::uint64_t uid_;
  // Whether a snapshot has warned of an untraceable segment yet; shared with every snapshot.
  const std::shared_ptr<std::atomic<bool>> untraceable_reported_;
  mutable std::mutex snapshot_mutex_;
  std::shared_ptr<const SceneSnapshot> snapshot_;
  // The version of snapshot_, readable without the lock.
  std::atomic<std::uint64_t> published_version_{0};
};

}  // namespace engine::collision
