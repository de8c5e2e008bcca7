#include "engine/collision/convex_queries_internal.h"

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

std::optional<CastContact> Cast(const btConvexShape& a, const btTransform& a_to_world,
                                const Eigen::Vector3d& motion, const btConvexShape& b,
                                const btTransform& b_to_world, double gap) {
  double time = 0.0;
  btTransform moved = a_to_world;
  for (int step = 0; step < kMaxCastSteps; ++step) {
    moved.setOrigin(a_to_world.getOrigin() + ToBullet(motion * time));
    const std::optional<Separation> separation = Separate(a, moved, b, b_to_world);
    if (!separation) {
      return std::nullopt;
    }
    if (separation->distance <= gap) {
      return CastContact{time, *separation};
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
  const std::optional<Separation> separation = Separate(a, moved, b, b_to_world);
  if (!separation) {
    return std::nullopt;
  }
  return CastContact{time, *separation};
}

}  // namespace engine::collision::internal
