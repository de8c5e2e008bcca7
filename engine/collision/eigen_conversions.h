#pragma once

#include <Eigen/Geometry>

#include "engine/core/transform.h"

namespace engine::collision {

// The collision code computes in double-precision Eigen; components store single-precision engine
// types. Both use the same frame and quaternion convention, so these only copy.
inline Eigen::Vector3d ToEigen(const FVector& v) {
  return {v.X, v.Y, v.Z};
}
inline Eigen::Quaterniond ToEigen(const FQuat& q) {
  return {q.W, q.X, q.Y, q.Z};
}
inline FVector ToFVector(const Eigen::Vector3d& v) {
  return {static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z())};
}
inline FQuat ToFQuat(const Eigen::Quaterniond& q) {
  return {static_cast<float>(q.x()), static_cast<float>(q.y()), static_cast<float>(q.z()),
          static_cast<float>(q.w())};
}

// The local-to-world matrix (scale, then rotation, then location); the rotation is normalised.
Eigen::Affine3d ToAffine(const FTransform& transform);

}  // namespace engine::collision
