#include "engine/collision/convex_queries_internal.h"

#include <algorithm>

#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include "engine/collision/bullet_shapes_internal.h"

namespace engine::collision::internal {
namespace {

// Conservative advancement converges in a few steps for flat faces; curved ones take more.
constexpr int kMaxCastSteps = 64;

// Whether the shape is a box without thickness along its z: a plane.
bool IsFlatBox(const btConvexShape& shape) {
  return shape.getShapeType() == BOX_SHAPE_PROXYTYPE &&
         static_cast<const btBoxShape&>(shape).getHalfExtentsWithMargin().z() == 0;
}

// The depth of a in the plane of flat box b, out of the side a's centre is on. Bullet's
// penetration solver has no volume to work with in a flat box, so planes get this instead: the
// answer for a shape over the plane's face, which is what meets a plane.
Separation SeparateFromFlat(const btConvexShape& a, const btTransform& a_to_world,
                            const btTransform& b_to_world) {
  btVector3 normal = b_to_world.getBasis().getColumn(2);
  const btVector3 offset = a_to_world.getOrigin() - b_to_world.getOrigin();
  if (offset.dot(normal) < 0) {
    normal = -normal;
  }
  // The point of a deepest behind the plane, through a's local frame.
  const btVector3 local = a.localGetSupportingVertex(-normal * a_to_world.getBasis());
  const btVector3 deepest = a_to_world * local;
  Separation separation;
  separation.distance = (deepest - b_to_world.getOrigin()).dot(normal);
  separation.normal = FromBullet(normal);
  separation.point_on_b = FromBullet(deepest - normal * static_cast<btScalar>(separation.distance));
  return separation;
}

// A convex as a query within a world box meets it: a box is cut down to its part inside the
// region, a box of its own in the same frame; other shapes stay whole.
class RegionPart {
 public:
  RegionPart(const btConvexShape& shape, const btTransform& to_world, const btVector3& region_min,
             const btVector3& region_max)
      : shape_(&shape), to_world_(to_world) {
    if (shape.getShapeType() != BOX_SHAPE_PROXYTYPE) {
      return;
    }
    const btVector3 half = static_cast<const btBoxShape&>(shape).getHalfExtentsWithMargin();
    // The region's bounds in the box's frame, then what the box has of them.
    btVector3 low(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT);
    btVector3 high = -low;
    for (int corner = 0; corner < 8; ++corner) {
      const btVector3 world((corner & 1) != 0 ? region_max.x() : region_min.x(),
                            (corner & 2) != 0 ? region_max.y() : region_min.y(),
                            (corner & 4) != 0 ? region_max.z() : region_min.z());
      const btVector3 local = to_world.invXform(world);
      low.setMin(local);
      high.setMax(local);
    }
    low.setMax(-half);
    high.setMin(half);
    if (low.x() > high.x() || low.y() > high.y() || low.z() > high.z()) {
      empty_ = true;
      return;
    }
    // The surface stays where the whole box has it: the part's margin is no larger.
    box_.emplace((high - low) * btScalar(0.5));
    box_->setMargin(std::min(shape.getMargin(), box_->getMargin()));
    to_world_.setOrigin(to_world * ((high + low) * btScalar(0.5)));
    shape_ = &*box_;
  }
  RegionPart(const RegionPart&) = delete;
  RegionPart& operator=(const RegionPart&) = delete;

  // No part of the shape is in the region.
  bool empty() const { return empty_; }
  const btConvexShape& shape() const { return *shape_; }
  const btTransform& to_world() const { return to_world_; }

 private:
  std::optional<btBoxShape> box_;
  const btConvexShape* shape_;
  btTransform to_world_;
  bool empty_ = false;
};

void GrowBox(btVector3& min, btVector3& max, double by) {
  const btVector3 grow(static_cast<btScalar>(by), static_cast<btScalar>(by),
                       static_cast<btScalar>(by));
  min -= grow;
  max += grow;
}

}  // namespace

std::optional<Separation> Separate(const btConvexShape& a, const btTransform& a_to_world,
                                   const btConvexShape& b, const btTransform& b_to_world) {
  // Work about a's origin so that single-precision Bullet keeps its digits for the contact.
  const btVector3 origin = a_to_world.getOrigin();
  btDiscreteCollisionDetectorInterface::ClosestPointInput input;
  input.m_transformA = a_to_world;
  input.m_transformA.setOrigin(btVector3(0, 0, 0));
  input.m_transformB = b_to_world;
  input.m_transformB.setOrigin(b_to_world.getOrigin() - origin);

  btVoronoiSimplexSolver simplex;
  btGjkEpaPenetrationDepthSolver depth_solver;
  btGjkPairDetector detector(&a, &b, &simplex, &depth_solver);
  btPointCollector output;
  detector.getClosestPoints(input, output, nullptr);
  if ((!output.m_hasResult || output.m_distance < 0) && IsFlatBox(b)) {
    return SeparateFromFlat(a, a_to_world, b_to_world);
  }
  if (!output.m_hasResult) {
    return std::nullopt;
  }
  Separation separation;
  separation.distance = output.m_distance;
  separation.normal = FromBullet(output.m_normalOnBInWorld).normalized();
  separation.point_on_b = FromBullet(output.m_pointInWorld + origin);
  if (!separation.normal.allFinite()) {
    return std::nullopt;
  }
  return separation;
}

std::optional<Separation> SeparateNear(const btConvexShape& a, const btTransform& a_to_world,
                                       const btConvexShape& b, const btTransform& b_to_world,
                                       double reach) {
  btVector3 min;
  btVector3 max;
  a.getAabb(a_to_world, min, max);
  GrowBox(min, max, reach);
  const RegionPart part(b, b_to_world, min, max);
  if (part.empty()) {
    return std::nullopt;
  }
  const std::optional<Separation> near = Separate(a, a_to_world, part.shape(), part.to_world());
  if (near && near->distance < -reach) {
    return Separate(a, a_to_world, b, b_to_world);
  }
  return near;
}

std::optional<CastContact> Cast(const btConvexShape& a, const btTransform& a_to_world,
                                const Eigen::Vector3d& motion, const btConvexShape& b,
                                const btTransform& b_to_world, double gap) {
  // The path's bounds hold a at every time, so b's part beyond them is never met; within reach
  // of them its distances are b's own.
  btVector3 min;
  btVector3 max;
  a.getAabb(a_to_world, min, max);
  btTransform end = a_to_world;
  end.setOrigin(a_to_world.getOrigin() + ToBullet(motion));
  btVector3 end_min;
  btVector3 end_max;
  a.getAabb(end, end_min, end_max);
  min.setMin(end_min);
  max.setMax(end_max);
  GrowBox(min, max, kQueryReach);
  const RegionPart part(b, b_to_world, min, max);
  if (part.empty()) {
    return std::nullopt;
  }
  // The direction at the contact comes from the part of b around a there.
  const auto contact_at = [&](double time, const btTransform& moved, const Separation& rough) {
    const std::optional<Separation> near = SeparateNear(a, moved, b, b_to_world, kQueryReach);
    return CastContact{time, near ? *near : rough};
  };

  double time = 0.0;
  btTransform moved = a_to_world;
  for (int step = 0; step < kMaxCastSteps; ++step) {
    moved.setOrigin(a_to_world.getOrigin() + ToBullet(motion * time));
    const std::optional<Separation> separation = Separate(a, moved, part.shape(), part.to_world());
    if (!separation) {
      return std::nullopt;
    }
    if (separation->distance <= gap) {
      return contact_at(time, moved, *separation);
    }
    // The rate at which the distance shrinks along the motion, per unit of time.
    const double closing = -motion.dot(separation->normal);
    if (closing <= 0.0) {
      return std::nullopt;
    }
    time += (separation->distance - 0.5 * gap) / closing;
    if (time > 1.0) {
      return std::nullopt;
    }
  }
  // Grazing approaches advance slowly; stopping at the last safe time never passes through.
  moved.setOrigin(a_to_world.getOrigin() + ToBullet(motion * time));
  const std::optional<Separation> separation = Separate(a, moved, part.shape(), part.to_world());
  if (!separation) {
    return std::nullopt;
  }
  return contact_at(time, moved, *separation);
}

}  // namespace engine::collision::internal
