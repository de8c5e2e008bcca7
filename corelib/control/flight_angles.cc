/*
 * Extracts the heading from an orientation and folds angles into one period around zero.
 */
#include "corelib/control/flight_angles.h"

#include <cmath>

namespace qalt {

float yawRadians(const Quatf& q) {
  return std::atan2(2.0f * (q.w() * q.z() + q.x() * q.y()),
                    1.0f - 2.0f * (q.y() * q.y() + q.z() * q.z()));
}

float yawDegrees(const Quatf& q) {
  return yawRadians(q) * 180.0f / kPiFloat;
}

float wrapAngle(float angle, float period) {
  // With a period of 360, 540 leaves 180 and stays, while -190 becomes 170.
  angle = std::fmod(angle, period);
  if (angle > period / 2) {
    return angle - period;
  }
  if (angle < -period / 2) {
    return angle + period;
  }
  return angle;
}

}  // namespace qalt
