/*
 * Derives a rotor's full-control speed, thrust and torque from its rpm, diameter, air density and
 * coefficients. It reads none of the fields it writes before setting them, so it can be repeated,
 * and must be after an input changes.
 */
#include "corelib/physics/rotor_spec.h"

#include <cmath>

namespace qalt {

void computeRotorSpec(RotorSpec& spec) {
  spec.revolutions_per_second = spec.max_rpm * 0.016666668f;
  spec.max_speed = spec.revolutions_per_second * 6.2831855f;
  const float rpm_square = spec.max_rpm * spec.max_rpm;
  // The default 6396.667 rpm is 106.61 revolutions per second, or 669.86 rad/s, whose square this
  // is.
  spec.max_speed_square = rpm_square * 0.010966229f;  // (2 pi / 60)^2
  const float rps_square = rpm_square * 0.0002777778f;
  // The diameter powers are formed in double: the float products lose digits otherwise.
  const double diameter = spec.propeller_diameter;
  const float diameter4 = static_cast<float>(std::pow(diameter, 4));
  const float diameter5 = static_cast<float>(std::pow(diameter, 5));
  spec.max_thrust = diameter4 * rps_square * (spec.air_density * spec.thrust_coefficient);
  spec.max_torque =
      diameter5 * 0.15915494f * rps_square * (spec.air_density * spec.power_coefficient);
}

}  // namespace qalt
