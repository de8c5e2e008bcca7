/*
 * Puts into words why a kinematic state is rejected. The cheap test from the header runs first and
 * ends the call for a sane state; only a failing one is walked field by field, and the first fault
 * found is returned. The walk must cover the same fields and bounds as that test, or a state could
 * fail it and still yield no text.
 */
#include "corelib/physics/kinematics_limits.h"

#include <cmath>
#include <sstream>

namespace qalt {

namespace {

// The fault of the first component of `v` that is not finite or exceeds `bound` in magnitude.
std::optional<std::string> vectorFault(const char* field, const Vec3f& v, float bound,
                                       const char* unit) {
  static const char* const kAxes[] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    // The bound itself is accepted: a position of exactly 1e7 m passes.
    if (std::isfinite(v[i]) && std::abs(v[i]) <= bound) {
      continue;
    }
    std::ostringstream text;
    text << field << '.' << kAxes[i] << " is " << v[i];
    // For a NaN or an infinity the text ends at the value, without a bound.
    if (std::isfinite(v[i])) {
      text << ", beyond " << bound << ' ' << unit;
    }
    return text.str();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> kinematicsFault(const BodyKinematics& state) {
  if (isSaneKinematics(state)) {
    return std::nullopt;
  }
  if (auto fault = vectorFault("position", state.position, kMaxPositionM, "m")) {
    return fault;
  }
  if (!state.orientation.coeffs().allFinite()) {
    std::ostringstream text;
    text << "orientation is (w " << state.orientation.w() << ", x " << state.orientation.x()
         << ", y " << state.orientation.y() << ", z " << state.orientation.z() << ')';
    return text.str();
  }
  if (auto fault =
          vectorFault("linear_velocity", state.linear_velocity, kMaxLinearSpeedMps, "m/s")) {
    return fault;
  }
  if (auto fault =
          vectorFault("angular_velocity", state.angular_velocity, kMaxAngularSpeedRadps, "rad/s")) {
    return fault;
  }
  if (auto fault = vectorFault("linear_acceleration", state.linear_acceleration,
                               kMaxLinearAccelerationMps2, "m/s^2")) {
    return fault;
  }
  // The other fields have passed by now, so the fault must lie in this one.
  return vectorFault("angular_acceleration", state.angular_acceleration,
                     kMaxAngularAccelerationRadps2, "rad/s^2");
}

}  // namespace qalt
