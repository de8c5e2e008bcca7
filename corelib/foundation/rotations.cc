/*
 * Converts between Euler angles and quaternions and turns world vectors into the body frame. Both
 * conversions use the same axis order, yaw then pitch then roll, so a change to one must be
 * matched in the other.
 */
#include "corelib/foundation/rotations.h"

#include <algorithm>
#include <cmath>

namespace qalt {

double degreesToRadians(double degrees) {
  return degrees * 3.141592653589793 / 180.0;
}

void toEulerAngles(const Quatf& q, float& pitch, float& roll, float& yaw) {
  const float x = q.x();
  const float y = q.y();
  const float z = q.z();
  const float w = q.w();
  roll = std::atan2(2.0f * (x * w + y * z), 1.0f - 2.0f * (x * x + y * y));
  pitch = std::asin(std::clamp(2.0f * (y * w - x * z), -1.0f, 1.0f));
  yaw = std::atan2(2.0f * (z * w + x * y), 1.0f - 2.0f * (y * y + z * z));
}

// Works on half angles: a yaw of pi/2 alone gives w and z of about 0.707 and x and y of 0.
Quatf toQuaternion(float pitch, float roll, float yaw) {
  const float cy = std::cos(yaw * 0.5f);
  const float sy = std::sin(yaw * 0.5f);
  const float cr = std::cos(roll * 0.5f);
  const float sr = std::sin(roll * 0.5f);
  const float cp = std::cos(pitch * 0.5f);
  const float sp = std::sin(pitch * 0.5f);
  return Quatf(cy * cr * cp + sy * sr * sp,   // w
               cy * sr * cp - sy * cr * sp,   // x
               cy * cr * sp + sy * sr * cp,   // y
               sy * cr * cp - cy * sr * sp);  // z
}

Vec3f rotateByQuaternion(const Vec3f& v, const Quatf& q, bool assume_unit) {
  Quatf r = q.conjugate();
  if (!assume_unit) {
    // The rotation formula below needs a unit quaternion, so the inverse is taken as the
    // normalised conjugate.
    const float norm2 = q.squaredNorm();
    // Stops a division by zero; a NaN norm also ends here.
    if (!(norm2 > 0.0f)) {
      return v;
    }
    r.coeffs() /= std::sqrt(norm2);
  }
  // Two cross products replace a full matrix. For a yaw of pi/2 and v = (1, 0, 0), t is about (0,
  // -1.414, 0) and the result (0, -1, 0).
  const Vec3f t = 2.0f * r.vec().cross(v);
  return v + r.w() * t + r.vec().cross(t);
}

Vec3f worldToBodyFrame(const Vec3f& v, const Quatf& q) {
  return rotateByQuaternion(v, q, true);
}

}  // namespace qalt
