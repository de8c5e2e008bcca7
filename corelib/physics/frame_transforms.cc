/*
 * Rotates vectors and chains poses by quaternions, keeping the combined orientation at unit length
 * so that rounding does not build up.
 */
#include "corelib/physics/frame_transforms.h"

#include <cmath>

namespace qalt {

Vec3f bodyToWorldFrame(const Vec3f& v, const Quatf& q) {
  const Vec3f u = q.vec();
  const Vec3f t = 2 * u.cross(v);
  return v + q.w() * t + u.cross(t);
}

Pose3D composePose(const Pose3D& relative, const Pose3D& reference) {
  Pose3D result;
  result.orientation = reference.orientation * relative.orientation;
  if (result.orientation.squaredNorm() > 0) {
    result.orientation.normalize();
  }
  Vec3f offset = relative.position;
  // The rotation formula holds only for a unit quaternion, so a scaled copy is used; the test
  // avoids dividing by zero.
  const float norm_sq = reference.orientation.squaredNorm();
  if (norm_sq > 0) {
    Quatf unit = reference.orientation;
    unit.coeffs() /= std::sqrt(norm_sq);
    offset = bodyToWorldFrame(offset, unit);
  }
  result.position = reference.position + offset;
  return result;
}

}  // namespace qalt
