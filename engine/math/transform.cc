/*
 * Applies a placement to a point, directly or as a matrix, using a normalised copy of the
 * rotation.
 */
#include "engine/math/transform.h"

namespace engine {

Eigen::Affine3d Transform::ToAffine() const {
  Eigen::Affine3d affine = Eigen::Affine3d::Identity();
  // Each call multiplies on the right, so the scale, called last, acts on a point first.
  affine.translate(location);
  affine.rotate(rotation.normalized());
  affine.scale(scale);
  return affine;
}

Eigen::Vector3d Transform::TransformPosition(const Eigen::Vector3d& local) const {
  return location + rotation.normalized() * scale.cwiseProduct(local);
}

}  // namespace engine
