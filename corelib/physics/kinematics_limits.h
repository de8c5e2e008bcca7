#pragma once

#include <optional>
#include <string>

#include "corelib/physics/kinematics.h"

namespace qalt {

// The bounds of a sane kinematic state, per axis, far beyond anything a simulated vehicle
// reaches: ten thousand kilometres from home; 3e8 (m/s, rad/s), just above the speed of light,
// to which the integrator already clamps both linear and angular speed; a billion g. They catch
// only states that are not finite, blew up numerically or were set absurdly, which the
// integrator, the sweeps and the tracers must never see. The orientation need only be finite.
inline constexpr float kMaxPositionM = 1e7f;                   // m from the NED origin
inline constexpr float kMaxLinearSpeedMps = 3e8f;              // m/s
inline constexpr float kMaxAngularSpeedRadps = 3e8f;           // rad/s
inline constexpr float kMaxLinearAccelerationMps2 = 1e10f;     // m/s^2
inline constexpr float kMaxAngularAccelerationRadps2 = 1e10f;  // rad/s^2

// The first value of `state` that is not finite or lies beyond its bound, in field order, as
// "linear_velocity.x is 1e+30, beyond 3e+08 m/s"; none for a sane state.
std::optional<std::string> kinematicsFault(const BodyKinematics& state);

// Whether `state` has no such fault: checked on every step of every body, so at the cost of a few
// compares rather than of the text a fault needs.
inline bool isSaneKinematics(const BodyKinematics& state) {
  // A NaN is within no bound, and an infinity beyond every one.
  const auto within = [](const Vec3f& v, float bound) {
    return (v.array().abs() <= bound).all();
  };
  return within(state.position, kMaxPositionM) && state.orientation.coeffs().allFinite() &&
         within(state.linear_velocity, kMaxLinearSpeedMps) &&
         within(state.angular_velocity, kMaxAngularSpeedRadps) &&
         within(state.linear_acceleration, kMaxLinearAccelerationMps2) &&
         within(state.angular_acceleration, kMaxAngularAccelerationRadps2);
}

}  // namespace qalt
