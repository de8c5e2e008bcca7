#pragma once

#include "corelib/foundation/value_types.h"

// Angle helpers of the flight commands. Yaw arguments of the control API are degrees.
namespace qalt {

// pi as the commands take it, in single precision.
constexpr float kPiFloat = 3.1415927f;

// Yaw of a body-to-world orientation, radians: atan2(2(wz + xy), 1 - 2(y^2 + z^2)).
float yawRadians(const Quatf& q);
// The same yaw in degrees.
float yawDegrees(const Quatf& q);

// `angle` brought into [-period/2, period/2]: the truncated remainder of angle / period (which
// keeps the sign of angle), then shifted by one period when it lies beyond either half.
float wrapAngle(float angle, float period);

}  // namespace qalt
