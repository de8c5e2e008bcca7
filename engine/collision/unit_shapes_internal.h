#pragma once

#include <Eigen/Core>

namespace engine::collision::internal {

// Exact ray tests against the closed unit shapes the scene instances for boxes, spheres and
// cylinders: the box [-1, 1]^3, the sphere of radius 1 and the cylinder of radius 1 with z in
// [-1, 1]. The ray is origin + t * direction for t in [t_min, t_max].

struct LocalHit {
  double t = 0.0;
  // Outward normal in the unit shape's frame, not normalised; unused when started_inside.
  Eigen::Vector3d normal = Eigen::Vector3d::Zero();
  // The ray starts inside a closed shape: a hit at t_min.
  bool started_inside = false;
};

bool IntersectUnitBox(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double t_min,
                      double t_max, LocalHit* hit);
bool IntersectUnitSphere(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                         double t_min, double t_max, LocalHit* hit);
bool IntersectUnitCylinder(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                           double t_min, double t_max, LocalHit* hit);

}  // namespace engine::collision::internal
