#pragma once

#include <btBulletCollisionCommon.h>

#include <optional>

#include <Eigen/Core>

namespace engine::collision::internal {

// How two convexes lie to each other: their distance (negative when they overlap: minus the
// depth), the unit normal on b pointing towards a (out of b when they overlap) and the closest
// point on b. Empty when Bullet finds no answer (degenerate shapes).
struct Separation {
  double distance = 0.0;
  Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
  Eigen::Vector3d point_on_b = Eigen::Vector3d::Zero();
};
std::optional<Separation> Separate(const btConvexShape& a, const btTransform& a_to_world,
                                   const btConvexShape& b, const btTransform& b_to_world);

// Where a, translated by `motion` from `a_to_world`, first comes within `gap` of b: the fraction
// of the motion and the separation there. Conservative advancement: the distance between convexes
// under translation is convex in time, so each step stops at or before the first contact and a
// thin shape is never passed through. Empty when a never gets that close, or moves away.
struct CastContact {
  double time = 0.0;
  Separation separation;
};
std::optional<CastContact> Cast(const btConvexShape& a, const btTransform& a_to_world,
                                const Eigen::Vector3d& motion, const btConvexShape& b,
                                const btTransform& b_to_world, double gap);

}  // namespace engine::collision::internal
