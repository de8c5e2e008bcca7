// The snapshot's sweeps and box overlaps, on Bullet's convexes of the committed components.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <variant>

#include "engine/collision/bullet_shapes_internal.h"
#include "engine/collision/convex_queries_internal.h"
#include "engine/collision/eigen_conversions.h"
#include "engine/collision/ignored_actors_internal.h"
#include "engine/collision/scene_snapshot.h"

namespace engine::collision {
namespace {

using internal::ComponentState;
using internal::FromBullet;
using internal::IgnoredActors;
using internal::ToBullet;

// A sweep's advancement stops this close (engine units) to the shape it reaches.
constexpr double kCastGap = 0.005;
// A sweep moves into a shape it touches when its direction leans into the contact normal by more
// than this (cosine), so a move along a wall is not stopped by rounding.
constexpr double kAlongSurface = 1e-4;

bool AllFinite(const FVector& v) {
  return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

btDbvtVolume WorldVolume(const btConvexShape& shape, const btTransform& to_world, double margin) {
  btVector3 min;
  btVector3 max;
  shape.getAabb(to_world, min, max);
  const btVector3 grow(static_cast<btScalar>(margin), static_cast<btScalar>(margin),
                       static_cast<btScalar>(margin));
  return btDbvtVolume::FromMM(min - grow, max + grow);
}

// Calls `visit(state)` for every component whose world box meets `volume`.
template <typename Visit>
class TreeVisitor : public btDbvt::ICollide {
 public:
  TreeVisitor(const std::vector<std::shared_ptr<const ComponentState>>& components, Visit& visit)
      : components_(components), visit_(visit) {}
  void Process(const btDbvtNode* leaf) override {
    visit_(*components_[reinterpret_cast<std::uintptr_t>(leaf->data)]);
  }

 private:
  const std::vector<std::shared_ptr<const ComponentState>>& components_;
  Visit& visit_;
};

// The hit record of a sweep stopped by `state`.
void FillSweepHit(const ComponentState& state, const internal::Separation& contact,
                  const Eigen::Vector3d& start, const Eigen::Vector3d& motion, double time,
                  HitResult* hit) {
  const ComponentDesc& desc = state.component.desc;
  hit->blocking_hit = true;
  hit->time = time;
  hit->distance = motion.norm() * time;
  hit->location = start + motion * time;
  hit->impact_point = contact.point_on_b;
  hit->impact_normal = contact.normal;
  hit->normal = contact.normal;
  hit->actor_id = desc.actor_id;
  hit->actor_name = desc.actor_name;
  hit->component_id = state.component.id;
  hit->component_name = desc.component_name;
  hit->stencil = desc.stencil;
  hit->material_color = desc.material_color;
}

}  // namespace

void SceneSnapshot::BuildShapeTree() {
  for (std::size_t index = 0; index < components_.size(); ++index) {
    const ComponentState& state = *components_[index];
    if (state.convex.empty()) {
      continue;
    }
    shape_tree_.insert(WorldVolume(*state.convex.shape, state.convex_to_world, 0.0),
                       reinterpret_cast<void*>(static_cast<std::uintptr_t>(index)));
  }
}

bool SceneSnapshot::SweepSingle(const SweepShape& shape, const FTransform& start,
                                const Eigen::Vector3d& end, const SweepParams& params,
                                HitResult* hit) const {
  *hit = HitResult();
  if (!AllFinite(start.Translation) || !AllFinite(start.Scale3D) || !end.allFinite() ||
      !ToEigen(start.Rotation).coeffs().allFinite() || ToEigen(start.Rotation).norm() == 0.0) {
    return false;
  }
  const internal::ConvexBody mover = internal::MakeConvexBody(shape, ToEigen(start.Scale3D));
  if (mover.empty()) {
    return false;
  }
  const Eigen::Vector3d origin = ToEigen(start.Translation);
  const Eigen::Vector3d motion = end - origin;
  const double length = motion.norm();
  if (length == 0.0) {
    return false;
  }
  const btTransform from = internal::ConvexToWorld(mover, start);
  btTransform to = from;
  to.setOrigin(from.getOrigin() + ToBullet(motion));
  btDbvtVolume swept = WorldVolume(*mover.shape, from, kContactTolerance);
  Merge(swept, WorldVolume(*mover.shape, to, kContactTolerance), swept);

  const IgnoredActors ignored(params, actors_by_name_);
  double best_time = std::numeric_limits<double>::infinity();
  const ComponentState* best = nullptr;
  internal::Separation best_contact;
  bool best_inside = false;
  auto visit = [&](const ComponentState& state) {
    const ComponentDesc& desc = state.component.desc;
    if (best_time == 0.0 || ignored.Contains(desc.actor_id) ||
        desc.collision.Get(params.channel) != CollisionResponse::kBlock ||
        params.responses.Get(desc.object_type) != CollisionResponse::kBlock) {
      return;
    }
    const std::optional<internal::Separation> at_start = internal::SeparateNear(
        *mover.shape, from, *state.convex.shape, state.convex_to_world, internal::kQueryReach);
    if (at_start && at_start->distance <= kContactTolerance) {
      // Starting inside or touching: leaving or sliding along is free, going further in is not.
      if (motion.dot(at_start->normal) < -kAlongSurface * length) {
        best_time = 0.0;
        best = &state;
        best_contact = *at_start;
        best_inside = at_start->distance < -kContactTolerance;
      }
      return;
    }
    const std::optional<internal::CastContact> contact = internal::Cast(
        *mover.shape, from, motion, *state.convex.shape, state.convex_to_world, kCastGap);
    if (contact && contact->time < best_time) {
      best_time = contact->time;
      best = &state;
      best_contact = contact->separation;
    }
  };
  TreeVisitor<decltype(visit)> visitor(components_, visit);
  shape_tree_.collideTV(shape_tree_.m_root, swept, visitor);
  if (best == nullptr) {
    return false;
  }
  const double stop = std::max(0.0, best_time - kSweepBackOff / length);
  FillSweepHit(*best, best_contact, origin, motion, stop, hit);
  if (best_inside) {
    hit->start_penetrating = true;
    hit->penetration_depth = -best_contact.distance;
  }
  return true;
}

bool SceneSnapshot::OverlapBlockingTest(const OverlapBox& box, const TraceParams& params) const {
  const double norm = box.rotation.norm();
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
  const btDbvtVolume volume = WorldVolume(query, query_to_world, kContactTolerance);

  const IgnoredActors ignored(params, actors_by_name_);
  bool found = false;
  auto visit = [&](const ComponentState& state) {
    const ComponentDesc& desc = state.component.desc;
    if (found || ignored.Contains(desc.actor_id) ||
        desc.collision.Get(params.channel) != CollisionResponse::kBlock) {
      return;
    }
    const std::optional<internal::Separation> separation =
        internal::Separate(query, query_to_world, *state.convex.shape, state.convex_to_world);
    found = separation && separation->distance <= kContactTolerance;
  };
  TreeVisitor<decltype(visit)> visitor(components_, visit);
  shape_tree_.collideTV(shape_tree_.m_root, volume, visitor);
  return found;
}

}  // namespace engine::collision
