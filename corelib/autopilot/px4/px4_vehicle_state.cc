// The PX4 connector's view of the vehicle: the cached PX4 state and the queries over it, API
// control, and the "Parameters" written when PX4 starts talking.

#include <cmath>
#include <limits>

#include "corelib/autopilot/px4/mavlink_multirotor_api.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/rotations.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {

using common_utils::Utils::formatString;
using common_utils::Utils::logMessage;

// Copies the vehicle's state only when its version differs from the cached one. Without a vehicle,
// the last known state stays in place.
void MavLinkMultirotorApi::refreshVehicleState() const {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  std::shared_ptr<dadizuradu::MavLinkVehicle> peer = vehicle();
  if (peer && peer->stateVersion() != cached_state_version_) {
    // The version is read before the snapshot. If the state changes in between, the cache holds
    // newer data under an older version and the next call simply copies again; the reverse order
    // could mark stale data as current.
    cached_state_version_ = peer->stateVersion();
    cached_state_ = peer->stateSnapshot();
  }
}

dadizuradu::MavLinkVehicleState MavLinkMultirotorApi::cachedState() const {
  // refreshVehicleState locks the same mutex again, which works only because it is recursive.
  // Holding it here keeps the refresh and the copy together.
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  refreshVehicleState();
  return cached_state_;
}

Vec3f MavLinkMultirotorApi::getPosition() const {
  const dadizuradu::MavLinkVehicleState state = cachedState();
  return Vec3f(state.local_x, state.local_y, state.local_z);
}

Vec3f MavLinkMultirotorApi::getVelocity() const {
  const dadizuradu::MavLinkVehicleState state = cachedState();
  return Vec3f(state.local_vx, state.local_vy, state.local_vz);
}

Quatf MavLinkMultirotorApi::getOrientation() const {
  const dadizuradu::MavLinkVehicleState state = cachedState();
  // The argument order is pitch, roll, yaw, unlike the roll-first order of the angular rates in
  // getKinematicsEstimated.
  return toQuaternion(state.pitch, state.roll, state.yaw);
}

BodyKinematics MavLinkMultirotorApi::getKinematicsEstimated() const {
  // All fields come from one snapshot, so position, attitude and velocity belong together.
  // Separate calls to the getters above could straddle an update.
  const dadizuradu::MavLinkVehicleState state = cachedState();
  BodyKinematics kinematics;
  kinematics.position = Vec3f(state.local_x, state.local_y, state.local_z);
  kinematics.orientation = toQuaternion(state.pitch, state.roll, state.yaw);
  kinematics.linear_velocity = Vec3f(state.local_vx, state.local_vy, state.local_vz);
  kinematics.angular_velocity = Vec3f(state.roll_rate, state.pitch_rate, state.yaw_rate);
  kinematics.linear_acceleration = Vec3f(state.local_ax, state.local_ay, state.local_az);
  // No angular acceleration is taken from the vehicle state, so zero here does not mean that none
  // was measured.
  kinematics.angular_acceleration = Vec3f::Zero();
  return kinematics;
}

LandedState MavLinkMultirotorApi::getLandedState() const {
  return cachedState().landed ? LandedState::Landed : LandedState::Flying;
}

GeoPoint MavLinkMultirotorApi::getGpsLocation() const {
  const dadizuradu::MavLinkVehicleState state = cachedState();
  return GeoPoint(static_cast<double>(state.latitude), static_cast<double>(state.longitude),
                  state.altitude);
}

GeoPoint MavLinkMultirotorApi::getHomeGeoPoint() const {
  const dadizuradu::MavLinkVehicleState state = cachedState();
  if (!state.home_valid) {
    // An unknown home is reported as NaN in all three fields. Callers must test with isnan,
    // because NaN compares unequal even to itself.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return GeoPoint(nan, nan, nan);
  }
  return GeoPoint(state.home_latitude, state.home_longitude, state.home_altitude);
}

void MavLinkMultirotorApi::enableApiControl(bool is_enabled) {
  std::shared_ptr<dadizuradu::MavLinkVehicle> peer = connectedVehicle();
  if (is_enabled) {
    peer->requestControl();
  } else {
    peer->enterPositionControl();
  }
  // Set last, so an exception from the calls above leaves the flag as it was. It records what the
  // caller asked for, not a mode read back from PX4.
  api_control_enabled_ = is_enabled;
}

bool MavLinkMultirotorApi::isApiControlEnabled() const {
  return api_control_enabled_;
}

void MavLinkMultirotorApi::setControllerGains(uint8_t, const std::vector<float>&,
                                              const std::vector<float>&,
                                              const std::vector<float>&) {
  not_implemented_.log("Not Implemented: setControllerGains");
}

// Writes the configured parameters one at a time, waiting for each before the next, so the waits
// for unanswered writes add up. A failure is logged and the remaining parameters are still tried.
void MavLinkMultirotorApi::sendMavLinkParameters() {
  std::shared_ptr<dadizuradu::MavLinkVehicle> peer = vehicle();
  if (!peer || link_settings_.params.empty()) {
    return;
  }
  // std::map keeps the names in order.
  for (const auto& [name, value] : link_settings_.params) {
    dadizuradu::MavLinkParameter parameter;
    parameter.name = name;
    parameter.index = -1;
    parameter.value = value;
    parameter.type = 0;
    bool written = false;
    try {
      // A false return from wait, a written flag left false and an exception all count as the same
      // failure and reach the single log call below.
      if (!peer->writeParameter(parameter).wait(1000, &written)) {
        written = false;
      }
    } catch (const std::exception&) {
      written = false;  // e.g. a name too long for the wire
    }
    if (!written) {
      logMessage(formatString("Failed to set mavlink parameter '%s'", name.c_str()), -1);
    }
  }
}

}  // namespace qalt
