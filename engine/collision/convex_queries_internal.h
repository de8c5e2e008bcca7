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

// How far past a query's own bounds (engine units) it looks at a box: well beyond every tolerance
// of the queries, so that their answers are the whole box's.
constexpr double kQueryReach = 10.0;

// As Separate, against only the part of a box b within `reach` of a's bounds: exact while the two
// are less than `reach` apart, farther ones may read farther apart, and an overlap deeper than
// `reach` is the whole box's answer (the part's cut faces could be nearer). Bullet's
// single-precision GJK takes a near contact's direction from points at a large box's far corners,
// where rounding outweighs the gap (a ground plane hundreds of metres wide gives normals tilted by
// tens of degrees, some facing down); the near part is small, so its normal is true. Empty also
// when no part of b is within reach.
std::optional<Separation> SeparateNear(const btConvexShape& a, const btTransform& a_to_world,
                                       const btConvexShape& b, const btTransform& b_to_world,
                                       double reach);

// Where a, translated by `motion` from `a_to_world`, first comes within `gap` of b: the fraction
// of the motion and the separation there. Conservative advancement: the distance between convexes
// under translation is convex in time, so each step stops at or before the first contact and a
// thin shape is never passed through. Empty when a never gets that close, or moves away. A box b
// is met only where a's path can reach it, and the contact's separation is SeparateNear's.
struct CastContact {
  double time = 0.0;
  Separation separation;
};
std::optional<CastContact> Cast(const btConvexShape& a, const btTransform& a_to_world,
                                const Eigen::Vector3d& motion, const btConvexShape& b,
                                const btTransform& b_to_world, double gap);

}  // namespace engine::collision::internal
