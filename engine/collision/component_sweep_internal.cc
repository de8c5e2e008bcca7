#include "engine/collision/component_sweep_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "engine/collision/bullet_shapes_internal.h"
#include "engine/collision/convex_queries_internal.h"
#include "engine/collision/eigen_conversions.h"

namespace engine::collision::internal {
namespace {

// A sweep's advancement stops this close (engine units) to the shape it reaches.
constexpr double kCastGap = 0.005;
// A sweep moves into a shape it touches when its direction leans into the contact normal by more
// than this (cosine), so a move along a wall is not stopped by rounding.
constexpr double kAlongSurface = 1e-4;

bool AllFinite(const FVector& v) {
  return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

// The hit record of a sweep stopped by `state`.
void FillSweepHit(const ComponentState& state, const Separation& contact,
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

btDbvtVolume WorldVolume(const btConvexShape& shape, const btTransform& to_world, double margin) {
  btVector3 min;
  btVector3 max;
  shape.getAabb(to_world, min, max);
  const btVector3 grow(static_cast<btScalar>(margin), static_cast<btScalar>(margin),
                       static_cast<btScalar>(margin));
  return btDbvtVolume::FromMM(min - grow, max + grow);
}

btDbvtVolume ShapeTreeVolume(const ComponentState& state) {
  return WorldVolume(*state.convex.shape, state.convex_to_world, 0.0);
}

namespace {

// Whether `inner` lies wholly inside `outer`.
bool Inside(const btDbvtVolume& inner, const btDbvtVolume& outer) {
  const btVector3& lo = inner.Mins();
  const btVector3& hi = inner.Maxs();
  const btVector3& outer_lo = outer.Mins();
  const btVector3& outer_hi = outer.Maxs();
  return lo.x() >= outer_lo.x() && lo.y() >= outer_lo.y() && lo.z() >= outer_lo.z() &&
         hi.x() <= outer_hi.x() && hi.y() <= outer_hi.y() && hi.z() <= outer_hi.z();
}

// Calls `visit` for every leaf of `tree` whose box meets `volume`, through `neighbourhood` when
// there is one: the leaves near `volume` are looked up in the tree only when it holds none of
// this snapshot's around `volume`. The leaves met are the same either way, as a leaf meets
// `volume` only where every node above it does.
template <typename Visit>
void VisitNear(const btDbvt& tree, const btDbvtVolume& volume,
               SweepNeighbourhoodData* neighbourhood, SnapshotKey key, Visit&& visit) {
  if (neighbourhood == nullptr) {
    VisitShapeTree(tree, volume, visit);
    return;
  }
  SweepNeighbourhoodData& near = *neighbourhood;
  if (!near.filled || near.scene_uid != key.scene_uid || near.version != key.version ||
      !Inside(volume, near.region)) {
    const btVector3 grow(static_cast<btScalar>(kNeighbourhoodMargin),
                         static_cast<btScalar>(kNeighbourhoodMargin),
                         static_cast<btScalar>(kNeighbourhoodMargin));
    near.region = btDbvtVolume::FromMM(volume.Mins() - grow, volume.Maxs() + grow);
    near.near.clear();
    struct Collect : btDbvt::ICollide {
      explicit Collect(std::vector<SweepNeighbourhoodData::Near>& out_in) : out(out_in) {}
      void Process(const btDbvtNode* leaf) override {
        out.push_back({leaf->volume, static_cast<const ComponentState*>(leaf->data)});
      }
      std::vector<SweepNeighbourhoodData::Near>& out;
    };
    Collect collect(near.near);
    tree.collideTV(tree.m_root, near.region, collect);
    near.filled = true;
    near.scene_uid = key.scene_uid;
    near.version = key.version;
    ++near.lookups;
  }
  for (const SweepNeighbourhoodData::Near& leaf : near.near) {
    if (Intersect(leaf.volume, volume))
      visit(*leaf.state);
  }
}

}  // namespace

bool SweepShapeTree(const btDbvt& tree, const IgnoredActors& ignored, const SweepShape& shape,
                    const FTransform& start, const Eigen::Vector3d& end, const SweepParams& params,
                    HitResult* hit, SweepNeighbourhoodData* neighbourhood, SnapshotKey key) {
  *hit = HitResult();
  if (!AllFinite(start.Translation) || !AllFinite(start.Scale3D) || !end.allFinite() ||
      !ToEigen(start.Rotation).coeffs().allFinite() || ToEigen(start.Rotation).norm() == 0.0) {
    return false;
  }
  const ConvexBody mover = MakeConvexBody(shape, ToEigen(start.Scale3D));
  if (mover.empty()) {
    return false;
  }
  const Eigen::Vector3d origin = ToEigen(start.Translation);
  const Eigen::Vector3d motion = end - origin;
  const double length = motion.norm();
  if (length == 0.0) {
    return false;
  }
  const btTransform from = ConvexToWorld(mover, start);
  btTransform to = from;
  to.setOrigin(from.getOrigin() + ToBullet(motion));
  btDbvtVolume swept = WorldVolume(*mover.shape, from, kContactTolerance);
  Merge(swept, WorldVolume(*mover.shape, to, kContactTolerance), swept);

  double best_time = std::numeric_limits<double>::infinity();
  const ComponentState* best = nullptr;
  Separation best_contact;
  bool best_inside = false;
  // Whether a stop at `time` by `state` comes before the best so far: earlier, or as early and
  // of a lower id.
  const auto better = [&](double time, const ComponentState& state) {
    return time < best_time ||
           (time == best_time && best != nullptr && state.component.id < best->component.id);
  };
  VisitNear(tree, swept, neighbourhood, key, [&](const ComponentState& state) {
    const ComponentDesc& desc = state.component.desc;
    if (!better(0.0, state) || ignored.Contains(desc.actor_id) ||
        desc.collision.Get(params.channel) != CollisionResponse::kBlock ||
        params.responses.Get(desc.object_type) != CollisionResponse::kBlock) {
      return;
    }
    // Each convex the component collides as: itself, or the triangles of a mesh near the path.
    VisitCollisionPieces(
        state, swept, [&](const btConvexShape& piece, const btTransform& to_world) {
          const std::optional<Separation> at_start =
              SeparateNear(*mover.shape, from, piece, to_world, kQueryReach);
          if (at_start && at_start->distance <= kContactTolerance) {
            // Starting inside or touching: leaving or sliding along is free, going further in is
            // not.
            if (motion.dot(at_start->normal) < -kAlongSurface * length && better(0.0, state)) {
              best_time = 0.0;
              best = &state;
              best_contact = *at_start;
              best_inside = at_start->distance < -kContactTolerance;
            }
            return;
          }
          const std::optional<CastContact> contact =
              Cast(*mover.shape, from, motion, piece, to_world, kCastGap);
          if (contact && better(contact->time, state)) {
            best_time = contact->time;
            best = &state;
            best_contact = contact->separation;
            best_inside = false;
          }
        });
  });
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

}  // namespace engine::collision::internal

namespace engine::collision {

SweepNeighbourhood::SweepNeighbourhood()
    : data_(std::make_unique<internal::SweepNeighbourhoodData>()) {}
SweepNeighbourhood::~SweepNeighbourhood() = default;
SweepNeighbourhood::SweepNeighbourhood(const SweepNeighbourhood&) : SweepNeighbourhood() {}
SweepNeighbourhood& SweepNeighbourhood::operator=(const SweepNeighbourhood&) {
  *data_ = internal::SweepNeighbourhoodData();
  return *this;
}
SweepNeighbourhood::SweepNeighbourhood(SweepNeighbourhood&& other) : data_(std::move(other.data_)) {
  other.data_ = std::make_unique<internal::SweepNeighbourhoodData>();
}
SweepNeighbourhood& SweepNeighbourhood::operator=(SweepNeighbourhood&& other) {
  std::swap(data_, other.data_);
  return *this;
}

std::uint64_t SweepNeighbourhood::lookups() const {
  return data_->lookups;
}

}  // namespace engine::collision
