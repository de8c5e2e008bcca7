/*
 * Rejects numbers in client arguments that are not finite or lie beyond the physics limits. The
 * public checks walk a record field by field, extend the argument name to the full path, and leave
 * the test to a few small helpers. The first field that fails throws, so a message names one field
 * even if several are bad.
 */
#include "corelib/rpc/state_argument_checks.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "corelib/physics/kinematics_limits.h"

namespace qalt {

namespace {

// Default stream formatting keeps six significant digits, so 1234567 appears in a message as
// 1.23457e+06.
std::string numberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

void requireFinite(const std::string& method, const std::string& field, double value) {
  if (!std::isfinite(value)) {
    throw std::invalid_argument(method + ": " + field + " must be a finite number, got " +
                                numberText(value));
  }
}

// Finite and at most `bound` in magnitude (in `unit`).
void requireWithin(const std::string& method, const std::string& field, double value, double bound,
                   const char* unit) {
  // This must come first: a NaN compares false with any bound, so the test below would let it
  // pass.
  requireFinite(method, field, value);
  // A value equal to the bound is accepted, on either side of zero.
  if (std::abs(value) > bound) {
    throw std::invalid_argument(method + ": " + field + " must be within -" + numberText(bound) +
                                " and " + numberText(bound) + " " + unit + ", got " +
                                numberText(value));
  }
}

void requireVectorWithin(const std::string& method, const std::string& field, const RpcVec3f& v,
                         double bound, const char* unit) {
  requireWithin(method, field + ".x_val", v.x_val, bound, unit);
  requireWithin(method, field + ".y_val", v.y_val, bound, unit);
  requireWithin(method, field + ".z_val", v.z_val, bound, unit);
}

// Only finiteness is tested, not length, so a quaternion of 2, 0, 0, 0 passes.
void requireFiniteQuaternion(const std::string& method, const std::string& field,
                             const RpcQuatf& q) {
  requireFinite(method, field + ".w_val", q.w_val);
  requireFinite(method, field + ".x_val", q.x_val);
  requireFinite(method, field + ".y_val", q.y_val);
  requireFinite(method, field + ".z_val", q.z_val);
}

}  // namespace

// The bound holds for each axis, not for the distance: a position with all three coordinates at
// the limit passes, though it lies about 1.73 times the limit from the origin.
void requireSanePose(const std::string& method, const std::string& argument,
                     const RpcPose3D& pose) {
  requireVectorWithin(method, argument + ".position", pose.position, kMaxPositionM, "m");
  requireFiniteQuaternion(method, argument + ".orientation", pose.orientation);
}

void requireFiniteVector(const std::string& method, const std::string& argument,
                         const RpcVec3f& vector) {
  requireFinite(method, argument + ".x_val", vector.x_val);
  requireFinite(method, argument + ".y_val", vector.y_val);
  requireFinite(method, argument + ".z_val", vector.z_val);
}

// Fields are tested in the order written here, so a state with a bad position and a bad velocity
// is reported for its position. Each motion field has its own limit and unit, and the unit serves
// only the message.
void requireSaneKinematics(const std::string& method, const std::string& argument,
                           const RpcBodyKinematics& state) {
  requireVectorWithin(method, argument + ".position", state.position, kMaxPositionM, "m");
  requireFiniteQuaternion(method, argument + ".orientation", state.orientation);
  requireVectorWithin(method, argument + ".linear_velocity", state.linear_velocity,
                      kMaxLinearSpeedMps, "m/s");
  requireVectorWithin(method, argument + ".angular_velocity", state.angular_velocity,
                      kMaxAngularSpeedRadps, "rad/s");
  requireVectorWithin(method, argument + ".linear_acceleration", state.linear_acceleration,
                      kMaxLinearAccelerationMps2, "m/s^2");
  requireVectorWithin(method, argument + ".angular_acceleration", state.angular_acceleration,
                      kMaxAngularAccelerationRadps2, "rad/s^2");
}

// Ranges are not tested: a latitude of 95 passes, an infinite one throws.
void requireFiniteGeoPoint(const std::string& method, const std::string& argument,
                           const RpcGeoPoint& point) {
  requireFinite(method, argument + ".latitude", point.latitude);
  requireFinite(method, argument + ".longitude", point.longitude);
  requireFinite(method, argument + ".altitude", point.altitude);
}

}  // namespace qalt
