/*
 * Stages component changes under one write lock and answers queries either from an immutable
 * published snapshot or from a bounding-volume tree of the staged state. A setter that changes a
 * record drops its built form and queues its id; the next commit or staged sweep rebuilds the form
 * and brings the tree's leaf up to it. A commit gathers the forms in id order into a new snapshot
 * and swaps it in under a second lock, which readers mostly bypass through a per-thread cache
 * keyed by scene and version. A generation number and a running drift total let repeated sweeps of
 * one component skip the tree search.
 */
#include "engine/collision/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/collision/component_sweep_internal.h"
#include "engine/collision/eigen_conversions.h"
#include "engine/collision/ignored_actors_internal.h"
#include "engine/core/prefetch.h"
#include "engine/render/scene_surface.h"

namespace engine::collision {
namespace {

std::string Describe(const FVector& v) {
  std::ostringstream text;
  text << "(" << v.X << ", " << v.Y << ", " << v.Z << ")";
  return text.str();
}

bool AllFinite(const FVector& v) {
  return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

// The transform as stored: checked, with a unit rotation.
FTransform CheckedTransform(const FTransform& transform) {
  if (!AllFinite(transform.Translation)) {
    throw std::invalid_argument("component location " + Describe(transform.Translation) +
                                " is not finite; expected finite engine units");
  }
  if (!AllFinite(transform.Scale3D)) {
    throw std::invalid_argument("component scale " + Describe(transform.Scale3D) +
                                " is not finite; expected finite factors");
  }
  const FQuat& q = transform.Rotation;
  // A NaN or infinite part makes the norm non-finite, and so do parts so large that their squares
  // overflow, so the one test below covers them all. A quaternion (2, 0, 0, 0) has norm 2 and is
  // stored as (1, 0, 0, 0).
  const double norm = ToEigen(q).norm();
  if (!std::isfinite(norm) || norm == 0.0) {
    std::ostringstream text;
    text << "component rotation (" << q.W << ", " << q.X << ", " << q.Y << ", " << q.Z
         << ") is not a rotation; expected a finite non-zero quaternion";
    throw std::invalid_argument(text.str());
  }
  FTransform checked = transform;
  checked.Rotation = ToFQuat(ToEigen(q).normalized());
  return checked;
}

// Whether two records of plain numbers hold the same bits (0 and -0 differ, as they may in what
// queries answer).
template <typename T>
bool SameBits(const T& a, const T& b) {
  // Comparing bytes also makes a NaN equal to an identical NaN, so setting the same one twice
  // counts as no change, which == would not give.
  static_assert(std::is_trivially_copyable_v<T>, "compared as bytes");
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}
// Padding bytes have no defined value, so with padding two equal transforms could compare as
// different. The ten numbers are four of rotation and three each of translation and scale.
static_assert(sizeof(FTransform) == 10 * sizeof(FVector::X), "a transform has no padding");
static_assert(sizeof(FLinearColor) == 4 * sizeof(float), "a colour has no padding");

bool SameResponses(const CollisionResponses& a, const CollisionResponses& b) {
  for (int number = 0; number < kCollisionChannelCount; ++number) {
    const auto channel = static_cast<CollisionChannel>(number);
    if (a.Get(channel) != b.Get(channel))
      return false;
  }
  return true;
}

// Two null surfaces are the same and a null differs from any other. Distinct objects with equal
// contents also count as the same, so passing a fresh copy of the surface stages no change.
bool SameSurface(const std::shared_ptr<const FComponentSurface>& a,
                 const std::shared_ptr<const FComponentSurface>& b) {
  return a == b || (a != nullptr && b != nullptr && *a == *b);
}

// Starts at 1 so that the 0 in an unused CachedSnapshot matches no scene.
std::atomic<std::uint64_t> next_scene_uid{1};

// How far (engine units) beyond a staged sweep's box the region it finds clear reaches: a pawn
// moves a few units a frame, and its neighbours are metres away.
constexpr double kClearanceMargin = 50.0;
// A leaf moved this far or further (or by no finite distance) is not counted in the drift.
constexpr double kUnboundedDrift = 1e12;

// The snapshot this thread traced last. It may keep an old snapshot alive until the thread's next
// trace, which costs memory only.
struct CachedSnapshot {
  std::uint64_t scene_uid = 0;
  std::uint64_t version = 0;
  std::shared_ptr<const SceneSnapshot> snapshot;
};
// One entry per thread, shared by all scenes: a thread that alternates between two scenes
// refetches the snapshot at each switch.
thread_local CachedSnapshot cached_snapshot;

}  // namespace

// Publishes an empty snapshot of version 0, so queries before the first commit have something to
// run on. The members are built in the order the class declares them, so prototypes_ and
// untraceable_reported_ must stay declared before snapshot_, which reads both.
Scene::Scene()
    : uid_(next_scene_uid.fetch_add(1)),
      untraceable_reported_(std::make_shared<std::atomic<bool>>(false)),
      snapshot_(new SceneSnapshot(prototypes_.device_ref(), 0, {}, untraceable_reported_)) {}

Scene::~Scene() = default;

ComponentId Scene::AddComponent(const ComponentDesc& desc) {
  // Both checks run before the lock and before an id is taken, so a bad description leaves the
  // scene as it was.
  ValidateShape(desc.shape);
  ComponentDesc checked = desc;
  checked.transform = CheckedTransform(desc.transform);
  std::lock_guard<std::mutex> lock(write_mutex_);
  const ComponentId id = next_id_++;
  auto added =
      staged_.emplace(id, Staged{std::move(checked), nullptr, nullptr, nullptr, nullptr}).first;
  // Map nodes keep their address while other records come and go, so by_id_ and in_order_ can hold
  // plain pointers until the record itself is erased.
  by_id_.emplace(id, &added->second);
  // Ids only grow: the list stays in id order.
  in_order_.emplace_back(id, &added->second);
  unindexed_.push_back(id);
  dirty_ = true;
  members_changed_ = true;
  return id;
}

Scene::Staged& Scene::Find(ComponentId id) {
  Staged* found = Lookup(id);
  if (found == nullptr) {
    throw std::invalid_argument("scene has no component with id " + std::to_string(id) +
                                "; expected one returned by AddComponent and not removed");
  }
  return *found;
}

Scene::Staged* Scene::Lookup(ComponentId id) {
  auto found = by_id_.find(id);
  return found != by_id_.end() ? found->second : nullptr;
}

// Drops the built form so that the next commit or staged sweep makes a new one. After a move the
// old form is kept in moved_from for its shapes; a second move finds state already null and leaves
// moved_from alone. Any other change clears it, and a later move cannot bring it back, since state
// is null by then.
void Scene::MarkChanged(ComponentId id, Staged& staged, bool moved) {
  if (!moved) {
    staged.moved_from.reset();
    // What may stop a sweep can change without a move.
    ++generation_;
  } else if (staged.state) {
    staged.moved_from = std::move(staged.state);
  }
  staged.state.reset();
  unindexed_.push_back(id);
  dirty_ = true;
}

// Compares before it assigns: an equal value returns without setting dirty_, so a commit after it
// still has nothing to do. Needs write_mutex_.
template <typename T>
void Scene::Set(ComponentId id, Staged& staged, T ComponentDesc::*field, T value) {
  T& current = staged.desc.*field;
  bool same = false;
  if constexpr (std::is_same_v<T, FLinearColor>) {
    same = SameBits(current, value);
  } else if constexpr (std::is_same_v<T, CollisionResponses>) {
    same = SameResponses(current, value);
  } else {
    same = current == value;
  }
  if (same)
    return;
  current = std::move(value);
  MarkChanged(id, staged, false);
}

void Scene::SetTransformLocked(ComponentId id, Staged& staged, const FTransform& checked) {
  FTransform& current = staged.desc.transform;
  if (SameBits(current, checked))
    return;
  // Must be worked out before current is overwritten. A change of location or rotation counts as a
  // move; a change of scale does not, because the next form could not reuse shapes made at the old
  // scale.
  const bool moved = SameBits(current.Scale3D, checked.Scale3D);
  current = checked;
  MarkChanged(id, staged, moved);
}

void Scene::SetShapeLocked(ComponentId id, Staged& staged, const Shape& shape) {
  if (SameShape(staged.desc.shape, shape))
    return;
  staged.desc.shape = shape;
  MarkChanged(id, staged, false);
}

void Scene::SetSurfaceLocked(ComponentId id, Staged& staged,
                             std::shared_ptr<const FComponentSurface> surface) {
  if (SameSurface(staged.desc.surface, surface))
    return;
  staged.desc.surface = std::move(surface);
  MarkChanged(id, staged, false);
}

void Scene::MakeState(ComponentId id, Staged& staged) {
  // moved_from is lent as a plain pointer, so it is released only after the new form is made. If
  // the making throws, it is still there for the next try.
  staged.state =
      internal::MakeComponentState(id, staged.desc, prototypes_, staged.moved_from.get());
  staged.moved_from.reset();
}

void Scene::IndexStaged() {
  // From the back, so that a failure leaves the rest for the next call.
  while (!unindexed_.empty()) {
    const ComponentId id = unindexed_.back();
    // The id may belong to a component removed since it was queued; ids are not reused, so a stale
    // one finds nothing and is dropped. A repeated id finds its form already indexed and does
    // nothing.
    if (Staged* found = Lookup(id)) {
      Staged& staged = *found;
      if (!staged.state) {
        MakeState(id, staged);
      }
      if (staged.indexed != staged.state) {
        // Without a convex there is nothing to sweep against, so the component has no leaf, and
        // loses the one an earlier form had.
        if (staged.state->convex.empty()) {
          Unindex(staged);
        } else {
          btDbvtVolume volume = internal::ShapeTreeVolume(*staged.state);
          // The leaf stores a plain pointer to the form and owns nothing; staged.indexed keeps the
          // form alive. The const_cast is there because Bullet's leaf data is a non-const void*.
          void* data = const_cast<void*>(static_cast<const void*>(staged.state.get()));
          if (staged.leaf == nullptr) {
            staged.leaf = staged_tree_.insert(volume, data);
            ++generation_;
          } else {
            // Has to come before the update, which overwrites the old box that the drift is
            // measured from.
            NoteLeafMove(staged, volume);
            staged_tree_.update(staged.leaf, volume);
            staged.leaf->data = data;
          }
          // Assigned after the leaf points at the new form, since this may free the old one.
          staged.indexed = staged.state;
        }
      }
    }
    // Popped only once the component is fully indexed, so an exception above keeps the id queued.
    unindexed_.pop_back();
  }
}

// Measures from where the epoch found the leaf, not from its last place, so moving to and fro does
// not add up: a box that goes from 0 to 30 and then to 10 leaves a drift of 30, not 50. The box is
// recorded at the leaf's first move in an epoch, which spares commits a walk over all leaves.
void Scene::NoteLeafMove(Staged& staged, const btDbvtVolume& volume) {
  if (staged.epoch != epoch_) {
    staged.epoch = epoch_;
    staged.epoch_volume = staged.leaf->volume;
  }
  const btVector3& was_lo = staged.epoch_volume.Mins();
  const btVector3& was_hi = staged.epoch_volume.Maxs();
  const btVector3& lo = volume.Mins();
  const btVector3& hi = volume.Maxs();
  double moved = 0;
  for (int axis = 0; axis < 3; ++axis) {
    moved = std::max({moved, std::abs(double{lo[axis]} - double{was_lo[axis]}),
                      std::abs(double{hi[axis]} - double{was_hi[axis]})});
  }
  // A box that is not finite bounds nothing.
  if (!(moved < kUnboundedDrift)) {
    // Counting an infinite distance would leave the drift total infinite for good, and no
    // clearance could hold again. A new generation drops the present clearances instead and keeps
    // the total finite.
    ++generation_;
    return;
  }
  epoch_drift_ = std::max(epoch_drift_, moved);
}

// The leaf goes before the form it points to is released. The generation stays as it is, because a
// region found clear stays clear when a leaf is taken away. Does nothing for a component without a
// leaf.
void Scene::Unindex(Staged& staged) {
  if (staged.leaf != nullptr) {
    staged_tree_.remove(staged.leaf);
    staged.leaf = nullptr;
  }
  staged.indexed.reset();
}

void Scene::SetTransform(ComponentId id, const FTransform& transform) {
  // Checked and normalized before the lock, so a bad transform throws without holding up other
  // threads.
  const FTransform checked = CheckedTransform(transform);
  std::lock_guard<std::mutex> lock(write_mutex_);
  SetTransformLocked(id, Find(id), checked);
}

void Scene::SetShape(ComponentId id, const Shape& shape) {
  ValidateShape(shape);
  std::lock_guard<std::mutex> lock(write_mutex_);
  SetShapeLocked(id, Find(id), shape);
}

void Scene::SetStencil(ComponentId id, int stencil) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Set(id, Find(id), &ComponentDesc::stencil, stencil);
}

void Scene::SetRenderCustomDepth(ComponentId id, bool render_custom_depth) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Set(id, Find(id), &ComponentDesc::render_custom_depth, render_custom_depth);
}

void Scene::SetMaterialColor(ComponentId id, const FLinearColor& color) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Set(id, Find(id), &ComponentDesc::material_color, color);
}

void Scene::SetSurface(ComponentId id, std::shared_ptr<const FComponentSurface> surface) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  // A null surface is accepted and replaces the one the component had.
  SetSurfaceLocked(id, Find(id), std::move(surface));
}

void Scene::SetCollision(ComponentId id, const CollisionResponses& collision) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Set(id, Find(id), &ComponentDesc::collision, collision);
}

void Scene::SetObjectType(ComponentId id, CollisionChannel object_type) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Set(id, Find(id), &ComponentDesc::object_type, object_type);
}

void Scene::SetVisible(ComponentId id, bool visible) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Set(id, Find(id), &ComponentDesc::visible, visible);
}

void Scene::Update(ComponentId id, const ComponentDesc& desc) {
  ValidateShape(desc.shape);
  const FTransform checked = CheckedTransform(desc.transform);
  std::lock_guard<std::mutex> lock(write_mutex_);
  // The last step that can reject the input: the shape, the transform and the id are all checked
  // before the first field changes. The setters below may each queue the id again, which
  // IndexStaged allows. If anything besides location or rotation differs, the old form's shapes
  // are not reused.
  Staged& staged = Find(id);
  SetTransformLocked(id, staged, checked);
  SetShapeLocked(id, staged, desc.shape);
  Set(id, staged, &ComponentDesc::stencil, desc.stencil);
  Set(id, staged, &ComponentDesc::render_custom_depth, desc.render_custom_depth);
  Set(id, staged, &ComponentDesc::material_color, desc.material_color);
  SetSurfaceLocked(id, staged, desc.surface);
  Set(id, staged, &ComponentDesc::collision, desc.collision);
  Set(id, staged, &ComponentDesc::object_type, desc.object_type);
  Set(id, staged, &ComponentDesc::visible, desc.visible);
}

void Scene::RemoveComponent(ComponentId id) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  // Find throws for an unknown id before anything is touched. The leaf must leave the tree while
  // the record that holds its pointer still exists.
  Unindex(Find(id));
  staged_.erase(id);
  by_id_.erase(id);
  // The list is sorted by id and holds the same records as staged_, so after Find succeeded the
  // search lands exactly on this component.
  const auto at = std::lower_bound(in_order_.begin(), in_order_.end(), id,
                                   [](const auto& entry, ComponentId key) {
                                     return entry.first < key;
                                   });
  in_order_.erase(at);
  dirty_ = true;
  members_changed_ = true;
}

void Scene::RemoveActor(ActorId actor_id) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  for (auto it = staged_.begin(); it != staged_.end();) {
    if (it->second.desc.actor_id == actor_id) {
      Unindex(it->second);
      // Uses the iterator's key, so it must run before the erase that invalidates the iterator.
      by_id_.erase(it->first);
      it = staged_.erase(it);
      dirty_ = true;
      members_changed_ = true;
    } else {
      ++it;
    }
  }
  // The sizes differ only if something was removed above. The list is then rebuilt in one pass,
  // still in id order, which also drops its pointers to erased records.
  if (in_order_.size() != staged_.size()) {
    in_order_.clear();
    for (auto& [id, staged] : staged_) in_order_.emplace_back(id, &staged);
  }
}

void Scene::Commit() {
  // Declared outside the locked block so that it outlives both locks; after the swap it holds the
  // previous snapshot.
  std::shared_ptr<const SceneSnapshot> published;
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (!dirty_) {
      return;
    }
    std::vector<std::shared_ptr<const internal::ComponentState>> components;
    components.reserve(in_order_.size());
    const std::size_t count = in_order_.size();
    for (std::size_t i = 0; i < count; ++i) {
      // The records ahead, and the forms (with their counts) of those nearer.
      if (i + 8 < count)
        __builtin_prefetch(in_order_[i + 8].second);
      // The record four places ahead was itself asked for four steps earlier, so reading its state
      // pointer here should seldom wait. Prefetching changes timing only, not the result.
      if (i + 4 < count) {
        if (const internal::ComponentState* ahead = in_order_[i + 4].second->state.get())
          PrefetchLines(reinterpret_cast<const char*>(ahead) - 16, 64);
      }
      const auto& [id, staged] = in_order_[i];
      if (!staged->state) {
        MakeState(id, *staged);
      }
      // The snapshot shares the form with the staged record. A later change replaces the record's
      // pointer and leaves the form alone, so the snapshot does not see it.
      components.push_back(staged->state);
    }
    // The staged tree takes up the states just made, so that it holds every committed
    // component's leaf for the snapshot to copy (and does not collect every change of a scene
    // that is never swept staged).
    IndexStaged();
    // Closed after IndexStaged, so that the moves this commit indexed count in the epoch now
    // ending. Epoch maxima add up: 5 in one and 3 in the next give 8. Raising epoch_ makes each
    // leaf record a new starting box at its next move.
    drift_closed_ += epoch_drift_;
    epoch_drift_ = 0;
    ++epoch_;
    // With the same components in the same order, the actors' index is the last snapshot's.
    std::shared_ptr<const SceneSnapshot::ActorIndex> actors;
    if (!members_changed_) {
      // Read without snapshot_mutex_: after construction only Commit writes snapshot_, and it
      // holds write_mutex_ as here.
      actors = snapshot_->actors_;
    }
    // If this throws, version_, dirty_ and the published snapshot are still unchanged, so queries
    // go on as before and the next Commit tries again.
    published.reset(new SceneSnapshot(prototypes_.device_ref(), version_ + 1, std::move(components),
                                      untraceable_reported_, std::move(actors), &staged_tree_));
    ++version_;
    dirty_ = false;
    members_changed_ = false;
    // Taken last and held just for the swap, so readers are not kept waiting while the snapshot is
    // built. The order is write_mutex_ first, then snapshot_mutex_; taking them the other way
    // round elsewhere could deadlock.
    std::lock_guard<std::mutex> swap_lock(snapshot_mutex_);
    std::swap(snapshot_, published);
    // Stored after the swap and under the same lock, so a reader that sees the new version cannot
    // fetch an older snapshot.
    published_version_.store(version_, std::memory_order_release);
  }
  // The previous snapshot, if no query holds it any more, is freed here, outside both locks.
}

bool Scene::HasPendingChanges() const {
  std::lock_guard<std::mutex> lock(write_mutex_);
  // Stays true when a change is undone: moving a component away and back still leaves a commit to
  // do.
  return dirty_;
}

std::shared_ptr<const SceneSnapshot> Scene::Snapshot() const {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  return snapshot_;
}

const SceneSnapshot& Scene::LatestForThisThread() const {
  const std::uint64_t version = published_version_.load(std::memory_order_acquire);
  CachedSnapshot& cached = cached_snapshot;
  // When all three match, the query takes no lock and touches no reference count. The scene's uid
  // is needed because every scene counts its versions from 0.
  if (cached.scene_uid != uid_ || cached.version != version || !cached.snapshot) {
    std::shared_ptr<const SceneSnapshot> latest = Snapshot();
    cached.scene_uid = uid_;
    // Taken from the snapshot itself, since a commit may have published a newer one after the
    // version was read above.
    cached.version = latest->version();
    cached.snapshot = std::move(latest);
  }
  return *cached.snapshot;
}

bool Scene::TraceSingle(const Eigen::Vector3d& start, const Eigen::Vector3d& end,
                        const TraceParams& params, HitResult* hit) const {
  return LatestForThisThread().TraceSingle(start, end, params, hit);
}

bool Scene::TraceTest(const Eigen::Vector3d& start, const Eigen::Vector3d& end,
                      const TraceParams& params) const {
  return LatestForThisThread().TraceTest(start, end, params);
}

bool Scene::SweepSingle(const SweepShape& shape, const FTransform& start,
                        const Eigen::Vector3d& end, const SweepParams& params,
                        HitResult* hit) const {
  return LatestForThisThread().SweepSingle(shape, start, end, params, hit);
}

bool Scene::SweepSingle(const PreparedSweep& sweep, const FQuat& rotation, const FVector& location,
                        const Eigen::Vector3d& end, HitResult* hit) const {
  // uid_ goes along because snapshots of two scenes can have the same version number.
  return LatestForThisThread().SweepPrepared(sweep, rotation, location, end, hit, uid_);
}

bool Scene::OverlapBlockingTest(const OverlapBox& box, const TraceParams& params) const {
  return LatestForThisThread().OverlapBlockingTest(box, params);
}

bool Scene::TraceMulti(const Eigen::Vector3d& start, const Eigen::Vector3d& end,
                       const TraceParams& params, std::vector<HitResult>* hits) const {
  return LatestForThisThread().TraceMulti(start, end, params, hits);
}

std::optional<Eigen::AlignedBox3d> Scene::ComponentBounds(ComponentId id) const {
  // Answers for the published snapshot, so a staged move or a new component does not show here
  // before the next Commit, unlike in StagedDesc.
  return LatestForThisThread().ComponentBounds(id);
}

Eigen::AlignedBox3d Scene::ActorBounds(ActorId actor_id) const {
  return LatestForThisThread().ActorBounds(actor_id);
}

bool Scene::SweepSingleStaged(const SweepShape& shape, const FTransform& start,
                              const Eigen::Vector3d& end, const SweepParams& params,
                              HitResult* hit) {
  // Held for the whole sweep, since the tree and the forms its leaves point to must not change
  // meanwhile. Setters, commits and other staged sweeps wait.
  std::lock_guard<std::mutex> lock(write_mutex_);
  IndexStaged();
  // Names resolve against the staged actors, as a snapshot's against its own.
  std::unordered_map<std::string, std::vector<ActorId>> actors_by_name;
  if (!params.ignored_actor_names.empty()) {
    for (const auto& [id, staged] : staged_) {
      // Adds one entry per component, so an actor with three components is listed three times
      // under its name. The walk over all records is made only when names are given.
      actors_by_name[staged.desc.actor_name].push_back(staged.desc.actor_id);
    }
  }
  return internal::SweepShapeTree(staged_tree_, internal::IgnoredActors(params, actors_by_name),
                                  shape, start, end, params, hit);
}

bool Scene::SweepComponentStaged(ComponentId mover, const FTransform& start,
                                 const Eigen::Vector3d& end, ActorId ignored_actor,
                                 HitResult* hit) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Staged* found = Lookup(mover);
  if (found == nullptr) {
    *hit = HitResult();
    return false;
  }
  // Neither adds nor erases records, so found stays valid. The mover has its current form
  // afterwards.
  IndexStaged();
  const ComponentDesc& desc = found->desc;
  SweepParams params;
  params.channel = desc.object_type;
  params.responses = desc.collision;
  // The mover's own form holds the convex a sweep of its shape at its scale would make.
  const internal::ComponentState* state = found->state.get();
  // The convex was made at the staged scale, so it serves only a sweep that starts at exactly that
  // scale. Otherwise the shape is swept through the general path below, which uses no clearance.
  if (state != nullptr && !state->convex.empty() &&
      SameBits(desc.transform.Scale3D, start.Scale3D)) {
    return SweepStagedConvex(*found, state->convex, start, end, ignored_actor, params, hit);
  }
  // Every pawn's move of a frame comes here: the actor passed by needs no list of its own.
  internal::IgnoredActors ignored;
  ignored.Add(ignored_actor);
  return std::visit(
      [&](const auto& shape) {
        return internal::SweepShapeTree(staged_tree_, ignored, SweepShape(shape), start, end,
                                        params, hit);
      },
      desc.shape);
}

bool Scene::SweepStagedConvex(Staged& mover, const internal::ConvexBody& convex,
                              const FTransform& start, const Eigen::Vector3d& end,
                              ActorId ignored_actor, const SweepParams& params, HitResult* hit) {
  *hit = HitResult();
  const std::optional<btDbvtVolume> swept = internal::SweptVolume(convex, start, end);
  if (!swept) {
    return false;
  }
  // A sweep whose box lies, with room for every leaf's drift since, inside a region where
  // nothing could stop the mover meets nothing: every pawn's move of a frame comes here, most of
  // them far from anything.
  Staged::Clearance& clear = mover.clearance;
  // The channel and responses need no check of their own: they come from the mover's record, and
  // changing them raises generation_. That number is shared by the scene, so a change other than a
  // move to any component ends every clearance.
  if (clear.valid && clear.generation == generation_ && clear.ignored == ignored_actor) {
    const double drift = drift_closed_ + epoch_drift_ - clear.drift_base;
    // Twice the drift, because a leaf may have been that far to one side when the region was
    // searched and may now be that far to the other. The small extras absorb rounding. A drift of
    // 10 gives a room of about 20.001; a sweep over 105 to 115 then needs 84.999 to 135.001, which
    // a region of 50 to 160 contains.
    const double room = 2 * drift * (1 + 1e-6) + 1e-3;
    const btVector3& lo = swept->Mins();
    const btVector3& hi = swept->Maxs();
    const btVector3& region_lo = clear.region.Mins();
    const btVector3& region_hi = clear.region.Maxs();
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis) {
      inside = inside && double{lo[axis]} - room >= double{region_lo[axis]} &&
               double{hi[axis]} + room <= double{region_hi[axis]};
    }
    if (inside) {
      return false;
    }
  }
  // What may stop it is looked for a margin wider than the sweep, so that a region found clear
  // serves the next sweeps.
  const btVector3 grow(static_cast<btScalar>(kClearanceMargin),
                       static_cast<btScalar>(kClearanceMargin),
                       static_cast<btScalar>(kClearanceMargin));
  const btDbvtVolume region = btDbvtVolume::FromMM(swept->Mins() - grow, swept->Maxs() + grow);
  internal::IgnoredActors ignored;
  ignored.Add(ignored_actor);
  near_scratch_.clear();
  // The region contains the swept box, so the list holds whatever the sweep could meet and perhaps
  // more; SweepConvexAmong settles which of them it hits.
  internal::CollectMayStop(staged_tree_, region, ignored, params, &near_scratch_);
  if (near_scratch_.empty()) {
    clear.valid = true;
    clear.generation = generation_;
    // Leaves out epoch_drift_ on purpose: leaves may already be that far from their epoch boxes,
    // so the current epoch's whole drift has to count against this clearance.
    clear.drift_base = drift_closed_;
    clear.ignored = ignored_actor;
    clear.region = region;
    return false;
  }
  // Something nearby could stop the mover, so the next sweep must search again even if this one
  // hits nothing.
  clear.valid = false;
  return internal::SweepConvexAmong(near_scratch_, convex, start, end, hit);
}

std::optional<ComponentDesc> Scene::StagedDesc(ComponentId id) const {
  std::lock_guard<std::mutex> lock(write_mutex_);
  auto found = staged_.find(id);
  if (found == staged_.end()) {
    return std::nullopt;
  }
  // Returns a copy made under the lock, so later changes do not reach the caller. Its rotation is
  // the normalized one, which may differ from what was passed in.
  return found->second.desc;
}

}  // namespace engine::collision
