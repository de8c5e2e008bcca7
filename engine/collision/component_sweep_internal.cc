#include "engine/collision/component_sweep_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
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

// Whether a sweep with `params`, passing by `ignored`, may be stopped by `desc` at all: it
// blocks the sweep's channel and the sweep blocks its object type.
bool MayStop(const ComponentDesc& desc, const IgnoredActors& ignored, const SweepParams& params) {
  return !ignored.Contains(desc.actor_id) &&
         desc.collision.Get(params.channel) == CollisionResponse::kBlock &&
         params.responses.Get(desc.object_type) == CollisionResponse::kBlock;
}

bool ValidStart(const FQuat& rotation, const FVector& location, const Eigen::Vector3d& end) {
  return AllFinite(location) && end.allFinite() && ToEigen(rotation).coeffs().allFinite() &&
         ToEigen(rotation).norm() != 0.0;
}

// The sweep of `mover` from `start` (its rotation and translation; the scale is in the convex)
// to `end`, among the components `visit_candidates(swept, on_candidate)` gives `on_candidate`:
// every one whose leaf box meets the box `swept` around the whole sweep and that may stop it.
template <typename VisitCandidates>
bool SweepConvex(const ConvexBody& mover, const FTransform& start, const Eigen::Vector3d& end,
                 HitResult* hit, VisitCandidates&& visit_candidates) {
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
  visit_candidates(swept, [&](const ComponentState& state) {
    if (!better(0.0, state)) {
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

}  // namespace

bool SweepShapeTree(const btDbvt& tree, const IgnoredActors& ignored, const SweepShape& shape,
                    const FTransform& start, const Eigen::Vector3d& end, const SweepParams& params,
                    HitResult* hit) {
  *hit = HitResult();
  if (!ValidStart(start.Rotation, start.Translation, end) || !AllFinite(start.Scale3D)) {
    return false;
  }
  const ConvexBody mover = MakeConvexBody(shape, ToEigen(start.Scale3D));
  if (mover.empty()) {
    return false;
  }
  return SweepConvex(mover, start, end, hit, [&](const btDbvtVolume& swept, auto&& on_candidate) {
    VisitShapeTree(tree, swept, [&](const ComponentState& state) {
      if (MayStop(state.component.desc, ignored, params))
        on_candidate(state);
    });
  });
}

std::optional<btDbvtVolume> SweptVolume(const ConvexBody& mover, const FTransform& start,
                                        const Eigen::Vector3d& end) {
  if (mover.empty() || !ValidStart(start.Rotation, start.Translation, end)) {
    return std::nullopt;
  }
  const Eigen::Vector3d motion = end - ToEigen(start.Translation);
  if (motion.norm() == 0.0) {
    return std::nullopt;
  }
  // As SweepConvex finds its candidates.
  const btTransform from = ConvexToWorld(mover, start);
  btTransform to = from;
  to.setOrigin(from.getOrigin() + ToBullet(motion));
  btDbvtVolume swept = WorldVolume(*mover.shape, from, kContactTolerance);
  Merge(swept, WorldVolume(*mover.shape, to, kContactTolerance), swept);
  return swept;
}

void CollectMayStop(const btDbvt& tree, const btDbvtVolume& region, const IgnoredActors& ignored,
                    const SweepParams& params, std::vector<PreparedSweepData::Near>* near) {
  struct Collect : btDbvt::ICollide {
    Collect(const IgnoredActors& ignored_in, const SweepParams& params_in,
            std::vector<PreparedSweepData::Near>& near_in)
        : ignored(ignored_in), params(params_in), near(near_in) {}
    void Process(const btDbvtNode* leaf) override {
      const auto* state = static_cast<const ComponentState*>(leaf->data);
      if (MayStop(state->component.desc, ignored, params))
        near.push_back({leaf->volume, state});
    }
    const IgnoredActors& ignored;
    const SweepParams& params;
    std::vector<PreparedSweepData::Near>& near;
  };
  Collect collect(ignored, params, *near);
  tree.collideTV(tree.m_root, region, collect);
}

bool SweepConvexAmong(const std::vector<PreparedSweepData::Near>& near, const ConvexBody& mover,
                      const FTransform& start, const Eigen::Vector3d& end, HitResult* hit) {
  *hit = HitResult();
  if (mover.empty() || !ValidStart(start.Rotation, start.Translation, end)) {
    return false;
  }
  return SweepConvex(mover, start, end, hit, [&](const btDbvtVolume& swept, auto&& on_candidate) {
    for (const PreparedSweepData::Near& leaf : near) {
      if (Intersect(leaf.volume, swept))
        on_candidate(*leaf.state);
    }
  });
}

bool SweepPreparedShapeTree(
    const btDbvt& tree, const std::unordered_map<std::string, std::vector<ActorId>>& actors_by_name,
    PreparedSweepData& sweep, const FQuat& rotation, const FVector& location,
    const Eigen::Vector3d& end, HitResult* hit, SnapshotKey key) {
  *hit = HitResult();
  if (!ValidStart(rotation, location, end) || sweep.mover.empty()) {
    return false;
  }
  const FTransform start(rotation, location, sweep.scale);
  return SweepConvex(
      sweep.mover, start, end, hit, [&](const btDbvtVolume& swept, auto&& on_candidate) {
        // The leaves near `swept` are looked up in the tree only when the sweep holds none of
        // this snapshot's around it. The leaves met are the same either way, as a leaf meets
        // `swept` only where every node above it does.
        if (!sweep.filled || sweep.scene_uid != key.scene_uid || sweep.version != key.version ||
            !Inside(swept, sweep.region)) {
          const btVector3 grow(static_cast<btScalar>(kNeighbourhoodMargin),
                               static_cast<btScalar>(kNeighbourhoodMargin),
                               static_cast<btScalar>(kNeighbourhoodMargin));
          sweep.region = btDbvtVolume::FromMM(swept.Mins() - grow, swept.Maxs() + grow);
          sweep.near.clear();
          // Names resolve against this snapshot's actors.
          const IgnoredActors ignored = sweep.ignored_by_id
                                            ? *sweep.ignored_by_id
                                            : IgnoredActors(sweep.params, actors_by_name);
          struct Collect : btDbvt::ICollide {
            Collect(PreparedSweepData& sweep_in, const IgnoredActors& ignored_in)
                : sweep(sweep_in), ignored(ignored_in) {}
            void Process(const btDbvtNode* leaf) override {
              const auto* state = static_cast<const ComponentState*>(leaf->data);
              if (MayStop(state->component.desc, ignored, sweep.params))
                sweep.near.push_back({leaf->volume, state});
            }
            PreparedSweepData& sweep;
            const IgnoredActors& ignored;
          };
          Collect collect(sweep, ignored);
          tree.collideTV(tree.m_root, sweep.region, collect);
          sweep.filled = true;
          sweep.scene_uid = key.scene_uid;
          sweep.version = key.version;
          ++sweep.lookups;
        }
        for (const PreparedSweepData::Near& leaf : sweep.near) {
          if (Intersect(leaf.volume, swept))
            on_candidate(*leaf.state);
        }
      });
}

PreparedSweepData::PreparedSweepData(const SweepShape& shape_in, const FVector& scale_in,
                                     const SweepParams& params_in)
    : shape(shape_in), scale(scale_in), params(params_in) {
  if (AllFinite(scale))
    mover = MakeConvexBody(shape, ToEigen(scale));
  if (params.ignored_actor_names.empty())
    ignored_by_id.emplace(params, std::unordered_map<std::string, std::vector<ActorId>>());
}

}  // namespace engine::collision::internal

namespace engine::collision {

PreparedSweep::PreparedSweep(const SweepShape& shape, const FVector& scale,
                             const SweepParams& params)
    : data_(std::make_unique<internal::PreparedSweepData>(shape, scale, params)) {}
PreparedSweep::~PreparedSweep() = default;
PreparedSweep::PreparedSweep(const PreparedSweep& other)
    : PreparedSweep(other.data_->shape, other.data_->scale, other.data_->params) {}
PreparedSweep& PreparedSweep::operator=(const PreparedSweep& other) {
  if (this != &other)
    data_ = std::make_unique<internal::PreparedSweepData>(other.data_->shape, other.data_->scale,
                                                          other.data_->params);
  return *this;
}
PreparedSweep::PreparedSweep(PreparedSweep&& other) noexcept = default;
PreparedSweep& PreparedSweep::operator=(PreparedSweep&& other) noexcept = default;

std::uint64_t PreparedSweep::lookups() const {
  return data_->lookups;
}

}  // namespace engine::collision
