#pragma once

#include <btBulletCollisionCommon.h>

#include <memory>

#include <Eigen/Geometry>

#include "engine/collision/sweep.h"
#include "engine/core/transform.h"

namespace engine::collision::internal {

// A shape's simple collision as one Bullet convex, scale applied, and where its centre sits in
// the shape's frame (a mesh's box need not be centred). Bullet's shapes are only read once made,
// so one convex serves sweeps and overlaps on many threads and the game thread's dynamics.
struct ConvexBody {
  std::shared_ptr<const btConvexShape> shape;
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();

  bool empty() const { return shape == nullptr; }
};

// Boxes, planes, uniformly scaled spheres, capsules and cylinders scaled alike across their axis
// stay exact; other scales take the convex hull of the scaled shape's tessellation. Empty when a
// scale factor is zero or the shape is not valid.
ConvexBody MakeConvexBody(const SweepShape& shape, const Eigen::Vector3d& scale);

// Where the convex lies in the world for a component placed by `transform` (scale is in the
// convex already).
btTransform ConvexToWorld(const ConvexBody& body, const FTransform& transform);

inline btVector3 ToBullet(const Eigen::Vector3d& v) {
  return {static_cast<btScalar>(v.x()), static_cast<btScalar>(v.y()), static_cast<btScalar>(v.z())};
}
inline Eigen::Vector3d FromBullet(const btVector3& v) {
  return {v.x(), v.y(), v.z()};
}

}  // namespace engine::collision::internal
