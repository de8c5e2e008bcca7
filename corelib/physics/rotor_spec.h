#pragma once

#include <cstdint>

#include "corelib/foundation/value_types.h"

namespace qalt {

// The constants of one rotor type. The derived fields hold values only after
// `computeRotorSpec`; max_thrust and max_torque start at the values the defaults derive to.
struct RotorSpec {
  float thrust_coefficient = 0.109919f;     // C_T
  float power_coefficient = 0.040164f;      // C_P
  float air_density = 1.225f;               // kg/m^3, sea level, for max_thrust and max_torque
  float max_rpm = 6396.667f;                // revolutions per minute at full control
  float propeller_diameter = 0.2286f;       // m
  float propeller_height = 0.01f;           // m
  float control_signal_filter_tc = 0.005f;  // s, time constant of the control lag
  float revolutions_per_second = 0;         // derived
  float max_speed = 0;                      // derived, rad/s
  float max_speed_square = 0;               // derived, (rad/s)^2
  float max_thrust = 4.179446f;             // N
  float max_torque = 0.055562f;             // N m
};

// Fills the derived fields from the others: full-control speed, thrust
// D^4 n^2 rho C_T and torque D^5 n^2 rho C_P / (2 pi), n in revolutions per second.
void computeRotorSpec(RotorSpec& spec);

// Where a rotor sits: position in the body frame (m), unit thrust direction, and turning
// direction (+1 or -1), which signs its reaction torque.
struct RotorPose {
  Vec3f position = Vec3f::Zero();
  Vec3f normal = Vec3f(0, 0, -1);
  int32_t direction = 1;

  RotorPose() = default;
  RotorPose(const Vec3f& position_in, const Vec3f& normal_in, int32_t direction_in)
      : position(position_in), normal(normal_in), direction(direction_in) {}
};

}  // namespace qalt
