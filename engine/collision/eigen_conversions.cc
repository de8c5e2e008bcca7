/*
 * Composes an engine transform into one double-precision affine matrix.
 */
#include "engine/collision/eigen_conversions.h"

namespace engine::collision {

Eigen::Affine3d ToAffine(const FTransform& transform) {
  Eigen::Affine3d affine = Eigen::Affine3d::Identity();
  // Each call multiplies on the right, so the last one, scale, acts on a point first.
  affine.translate(ToEigen(transform.Translation));
  affine.rotate(ToEigen(transform.Rotation).normalized());
  affine.scale(ToEigen(transform.Scale3D));
  return affine;
}

}  // namespace engine::collision
