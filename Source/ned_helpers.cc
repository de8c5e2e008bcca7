/*
 * Small numeric helpers around NED poses: an angular velocity estimated from two orientations, a
 * "no pose" value and a text form of a geographic point. The velocity goes through three steps:
 * both quaternions become roll, pitch and yaw, their wrapped differences are divided by dt, and
 * the resulting Euler rates are turned into body rates. Nothing is kept between calls except the
 * constant NaN pose.
 */
#include "Source/ned_helpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "corelib/foundation/string_utils.h"

namespace qalt {

namespace {

struct EulerAngles {
  float roll, pitch, yaw;
};

EulerAngles eulerOf(const Quatf& q) {
  const float w = q.w(), x = q.x(), y = q.y(), z = q.z();
  EulerAngles a;
  a.roll = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y));
  // Rounding can push the sine just past 1 near straight up or down, where asin would return NaN;
  // hence the clamp.
  a.pitch = std::asin(std::clamp(2 * (w * y - x * z), -1.0f, 1.0f));
  a.yaw = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z));
  return a;
}

float wrappedDifference(float current, float previous) {
  constexpr float kPi = 3.1415927f;
  constexpr float kTwoPi = 6.2831855f;
  // From -3.1 to 3.1 the raw difference is 6.2, more than pi, so it becomes about -0.083: the
  // short way round.
  float d = std::fmod(current - previous, kTwoPi);
  if (d > kPi) {
    d -= kTwoPi;
  } else if (d < -kPi) {
    d += kTwoPi;
  }
  return d;
}

}  // namespace

Vec3f angularVelocityFromOrientations(const Quatf& previous, const Quatf& current, float dt) {
  if (dt == 0 || std::isnan(dt)) {
    return Vec3f::Zero();
  }
  const EulerAngles a0 = eulerOf(previous);
  const EulerAngles a1 = eulerOf(current);
  const float roll_rate = wrappedDifference(a1.roll, a0.roll) / dt;
  const float pitch_rate = wrappedDifference(a1.pitch, a0.pitch) / dt;
  const float yaw_rate = wrappedDifference(a1.yaw, a0.yaw) / dt;
  // Euler rates to body rates at the new attitude.
  const float sin_roll = std::sin(a1.roll), cos_roll = std::cos(a1.roll);
  const float sin_pitch = std::sin(a1.pitch), cos_pitch = std::cos(a1.pitch);
  return Vec3f(roll_rate - yaw_rate * sin_pitch,
               pitch_rate * cos_roll + yaw_rate * sin_roll * cos_pitch,
               yaw_rate * cos_roll * cos_pitch - pitch_rate * sin_roll);
}

Pose3D nanPose() {
  static const Pose3D kNanPose = [] {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // NaN is unequal even to itself, so this pose has to be recognised with an isnan test, not
    // with ==.
    return Pose3D(Vec3f::Constant(kNaN), Quatf(kNaN, kNaN, kNaN, kNaN));
  }();
  return kNanPose;
}

std::string geoPointToString(const GeoPoint& point) {
  return common_utils::Utils::formatString("%f, %f, %f", point.latitude, point.longitude,
                                           static_cast<double>(point.altitude));
}

}  // namespace qalt
