#include "engine/collision/scene.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/collision/component_sweep_internal.h"
#include "engine/collision/eigen_conversions.h"
#include "engine/collision/ignored_actors_internal.h"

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

std::atomic<std::uint64_t> next_scene_uid{1};

// The snapshot this thread traced last. It may keep an old snapshot alive until the thread's next
// trace, which costs memory only.
struct CachedSnapshot {
  std::uint64_t scene_uid = 0;
  std::uint64_t version = 0;
  std::shared_ptr<const SceneSnapshot> snapshot;
};
thread_local CachedSnapshot cached_snapshot;

}  // namespace

Scene::Scene()
    : uid_(next_scene_uid.fetch_add(1)),
      untraceable_reported_(std::make_shared<std::atomic<bool>>(false)),
      snapshot_(new SceneSnapshot(prototypes_.device_ref(), 0, {}, untraceable_reported_)) {}

Scene::~Scene() = default;

ComponentId Scene::AddComponent(const ComponentDesc& desc) {
  ValidateShape(desc.shape);
  ComponentDesc checked = desc;
  checked.transform = CheckedTransform(desc.transform);
  std::lock_guard<std::mutex> lock(write_mutex_);
  const ComponentId id = next_id_++;
  staged_.emplace(id, Staged{std::move(checked), nullptr, nullptr, nullptr});
  unindexed_.push_back(id);
  dirty_ = true;
  return id;
}

Scene::Staged& Scene::Change(ComponentId id) {
  auto found = staged_.find(id);
  if (found == staged_.end()) {
    throw std::invalid_argument("scene has no component with id " + std::to_string(id) +
                                "; expected one returned by AddComponent and not removed");
  }
  found->second.state.reset();
  unindexed_.push_back(id);
  dirty_ = true;
  return found->second;
}

void Scene::IndexStaged() {
  // From the back, so that a failure leaves the rest for the next call.
  while (!unindexed_.empty()) {
    auto found = staged_.find(unindexed_.back());
    if (found != staged_.end()) {
      Staged& staged = found->second;
      if (!staged.state) {
        staged.state = internal::MakeComponentState(found->first, staged.desc, prototypes_);
      }
      if (staged.indexed != staged.state) {
        if (staged.state->convex.empty()) {
          Unindex(staged);
        } else {
          btDbvtVolume volume = internal::ShapeTreeVolume(*staged.state);
          void* data = const_cast<void*>(static_cast<const void*>(staged.state.get()));
          if (staged.leaf == nullptr) {
            staged.leaf = staged_tree_.insert(volume, data);
          } else {
            staged_tree_.update(staged.leaf, volume);
            staged.leaf->data = data;
          }
          staged.indexed = staged.state;
        }
      }
    }
    unindexed_.pop_back();
  }
}

void Scene::Unindex(Staged& staged) {
  if (staged.leaf != nullptr) {
    staged_tree_.remove(staged.leaf);
    staged.leaf = nullptr;
  }
  staged.indexed.reset();
}

void Scene::SetTransform(ComponentId id, const FTransform& transform) {
  const FTransform checked = CheckedTransform(transform);
  std::lock_guard<std::mutex> lock(write_mutex_);
  Change(id).desc.transform = checked;
}

void Scene::SetShape(ComponentId id, const Shape& shape) {
  ValidateShape(shape);
  std::lock_guard<std::mutex> lock(write_mutex_);
  Change(id).desc.shape = shape;
}

void Scene::SetStencil(ComponentId id, int stencil) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Change(id).desc.stencil = stencil;
}

void Scene::SetRenderCustomDepth(ComponentId id, bool render_custom_depth) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Change(id).desc.render_custom_depth = render_custom_depth;
}

void Scene::SetMaterialColor(ComponentId id, const FLinearColor& color) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Change(id).desc.material_color = color;
}

void Scene::SetSurface(ComponentId id, std::shared_ptr<const FComponentSurface> surface) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Change(id).desc.surface = std::move(surface);
}

void Scene::SetCollision(ComponentId id, const CollisionResponses& collision) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Change(id).desc.collision = collision;
}

void Scene::SetObjectType(ComponentId id, CollisionChannel object_type) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Change(id).desc.object_type = object_type;
}

void Scene::SetVisible(ComponentId id, bool visible) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Change(id).desc.visible = visible;
}

void Scene::RemoveComponent(ComponentId id) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  Unindex(Change(id));
  staged_.erase(id);
}

void Scene::RemoveActor(ActorId actor_id) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  for (auto it = staged_.begin(); it != staged_.end();) {
    if (it->second.desc.actor_id == actor_id) {
      Unindex(it->second);
      it = staged_.erase(it);
      dirty_ = true;
    } else {
      ++it;
    }
  }
}

void Scene::Commit() {
  std::shared_ptr<const SceneSnapshot> published;
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (!dirty_) {
      return;
    }
    std::vector<std::shared_ptr<const internal::ComponentState>> components;
    components.reserve(staged_.size());
    for (auto& [id, staged] : staged_) {
      if (!staged.state) {
        staged.state = internal::MakeComponentState(id, staged.desc, prototypes_);
      }
      components.push_back(staged.state);
    }
    // The staged tree takes up the states just made; it would otherwise collect every change
    // of a scene that is never swept staged.
    IndexStaged();
    published.reset(new SceneSnapshot(prototypes_.device_ref(), version_ + 1, std::move(components),
                                      untraceable_reported_));
    ++version_;
    dirty_ = false;
    std::lock_guard<std::mutex> swap_lock(snapshot_mutex_);
    std::swap(snapshot_, published);
    published_version_.store(version_, std::memory_order_release);
  }
  // The previous snapshot, if no query holds it any more, is freed here, outside both locks.
}

bool Scene::HasPendingChanges() const {
  std::lock_guard<std::mutex> lock(write_mutex_);
  return dirty_;
}

std::shared_ptr<const SceneSnapshot> Scene::Snapshot() const {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  return snapshot_;
}

const SceneSnapshot& Scene::LatestForThisThread() const {
  const std::uint64_t version = published_version_.load(std::memory_order_acquire);
  CachedSnapshot& cached = cached_snapshot;
  if (cached.scene_uid != uid_ || cached.version != version || !cached.snapshot) {
    std::shared_ptr<const SceneSnapshot> latest = Snapshot();
    cached.scene_uid = uid_;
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

bool Scene::SweepSingle(const SweepShape& shape, const FTransform& start,
                        const Eigen::Vector3d& end, const SweepParams& params, HitResult* hit,
                        SweepNeighbourhood& neighbourhood) const {
  return LatestForThisThread().SweepSingleNear(shape, start, end, params, hit, neighbourhood, uid_);
}

bool Scene::OverlapBlockingTest(const OverlapBox& box, const TraceParams& params) const {
  return LatestForThisThread().OverlapBlockingTest(box, params);
}

bool Scene::TraceMulti(const Eigen::Vector3d& start, const Eigen::Vector3d& end,
                       const TraceParams& params, std::vector<HitResult>* hits) const {
  return LatestForThisThread().TraceMulti(start, end, params, hits);
}

std::optional<Eigen::AlignedBox3d> Scene::ComponentBounds(ComponentId id) const {
  return LatestForThisThread().ComponentBounds(id);
}

Eigen::AlignedBox3d Scene::ActorBounds(ActorId actor_id) const {
  return LatestForThisThread().ActorBounds(actor_id);
}

bool Scene::SweepSingleStaged(const SweepShape& shape, const FTransform& start,
                              const Eigen::Vector3d& end, const SweepParams& params,
                              HitResult* hit) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  IndexStaged();
  // Names resolve against the staged actors, as a snapshot's against its own.
  std::unordered_map<std::string, std::vector<ActorId>> actors_by_name;
  if (!params.ignored_actor_names.empty()) {
    for (const auto& [id, staged] : staged_) {
      actors_by_name[staged.desc.actor_name].push_back(staged.desc.actor_id);
    }
  }
  return internal::SweepShapeTree(staged_tree_, internal::IgnoredActors(params, actors_by_name),
                                  shape, start, end, params, hit);
}

std::optional<ComponentDesc> Scene::StagedDesc(ComponentId id) const {
  std::lock_guard<std::mutex> lock(write_mutex_);
  auto found = staged_.find(id);
  if (found == staged_.end()) {
    return std::nullopt;
  }
  return found->second.desc;
}

}  // namespace engine::collision
