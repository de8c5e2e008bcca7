/*
 * Runs one lock-step exchange with ArduPilot per physics step: update sends the sensor readings,
 * with remote-control input if there is any, then turns the PWM reply into the rotor controls that
 * getActuation hands out. Remote-control data can arrive from other threads and has its own mutex,
 * while the rotor controls belong to the physics thread and have none. The flight commands and
 * state getters take no part in the exchange; they log and return placeholders.
 */
#include "corelib/autopilot/ardupilot/ardu_copter_udp_api.h"

#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "corelib/autopilot/ardupilot/ardupilot_sensor_frame.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {

using common_utils::Utils::formatString;
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

ArduCopterUdpApi::ArduCopterUdpApi(const MavLinkConnectionSettings& settings,
                                   const SensorSet* sensors, size_t rotor_count,
                                   const std::string& vehicle_name)
    : sensors_(sensors),
      rotor_count_(rotor_count),
      link_(std::make_unique<ArduPilotUdpLink>(settings, vehicle_name)) {}

void ArduCopterUdpApi::notImplemented(const char* operation) const {
  not_implemented_.log(std::string("Not Implemented: ") + operation);
}

void ArduCopterUdpApi::update() {
  MultirotorApiBase::update();
  // Held until update returns, so sending and receiving form one exchange that the link's
  // destruction has to wait for.
  const std::unique_lock<std::mutex> exchange = link_->lockExchange();
  sendUdpSensorJson();
  receiveRotorPwm();
}

void ArduCopterUdpApi::sendUdpSensorJson() {
  if (sensors_ == nullptr) {
    return;
  }
  ArduPilotSensorFrame frame = readArduPilotSensorFrame(*this, *sensors_);
  {
    // Covers only the copy, so a thread in writeRCData never waits for the network send. Without a
    // valid record the frame keeps the rc value it was read with.
    std::lock_guard<std::mutex> lock(rc_mutex_);
    if (rc_received_ && rc_.is_valid) {
      frame.rc = rc_;
    }
  }
  link_->sendSensorFrame(frame);
}

void ArduCopterUdpApi::receiveRotorPwm() {
  uint8_t reply[2 * kChannelCount];
  // Without a reply the previous controls stay in force. Returning here also skips the scaling,
  // which would otherwise hit values already scaled: 0.5 would become -0.9995.
  if (!link_->receiveReply(reply, sizeof(reply))) {
    return;
  }
  for (size_t i = 0; i < kChannelCount; ++i) {
    // Each channel is two bytes, low byte first: 0xDC, 0x05 gives 220 + 5 * 256 = 1500.
    rotor_controls_[i] = static_cast<float>(reply[2 * i] | (reply[2 * i + 1] << 8));
  }
  normalizeRotorControls();
}

void ArduCopterUdpApi::normalizeRotorControls() {
  // Works in place, so it must run exactly once per decoded reply. 1000 becomes 0, 1500 becomes
  // 0.5 and 2000 becomes 1; a channel sent as 0 becomes -1, as nothing is clamped.
  for (float& x : rotor_controls_) {
    x = (x - 1000) * 0.001f;
  }
}

float ArduCopterUdpApi::getActuation(unsigned actuator_index) {
  // The limit is the number of channels in a reply, not the rotor count: with four rotors, indices
  // 4 to 10 are still readable.
  if (actuator_index >= kChannelCount) {
    throw std::out_of_range(formatString("Output channel %u does not exist; ArduPilot sends %zu",
                                         actuator_index, kChannelCount));
  }
  return rotor_controls_[actuator_index];
}

RCData ArduCopterUdpApi::readRCData() const {
  std::lock_guard<std::mutex> lock(rc_mutex_);
  return rc_;
}

bool ArduCopterUdpApi::writeRCData(const RCData& data) {
  std::lock_guard<std::mutex> lock(rc_mutex_);
  // Record and flag change under one lock, so the sensor line sees both or neither. An invalid
  // record also replaces the old one, which stops remote-control input from being sent until a
  // valid one arrives.
  rc_ = data;
  rc_received_ = true;
  return true;
}

const SensorSet& ArduCopterUdpApi::getSensors() const {
  if (sensors_ == nullptr) {
    return MultirotorApiBase::getSensors();
  }
  return *sensors_;
}

void ArduCopterUdpApi::enableApiControl(bool) {
  notImplemented("enableApiControl");
}
bool ArduCopterUdpApi::isApiControlEnabled() const {
  notImplemented("isApiControlEnabled");
  return false;
}
bool ArduCopterUdpApi::armDisarm(bool) {
  notImplemented("armDisarm");
  return false;
}
GeoPoint ArduCopterUdpApi::getHomeGeoPoint() const {
  notImplemented("getHomeGeoPoint");
  // NaN marks the position as unknown, where zeros would pass for a real place.
  return GeoPoint(kNaN, kNaN, kNaN);
}
BodyKinematics ArduCopterUdpApi::getKinematicsEstimated() const {
  notImplemented("getKinematicsEstimated");
  // A default-constructed state, not NaN as in the position, velocity and orientation getters, so
  // callers can't recognise it as missing by testing for NaN.
  return BodyKinematics();
}
LandedState ArduCopterUdpApi::getLandedState() const {
  notImplemented("getLandedState");
  // Reported in flight too, so it can't be used to detect take-off or landing.
  return LandedState::Landed;
}
GeoPoint ArduCopterUdpApi::getGpsLocation() const {
  notImplemented("getGpsLocation");
  return GeoPoint(kNaN, kNaN, kNaN);
}
void ArduCopterUdpApi::setControllerGains(uint8_t, const std::vector<float>&,
                                          const std::vector<float>&, const std::vector<float>&) {
  notImplemented("setControllerGains");
}
void ArduCopterUdpApi::setSimulatedGroundTruth(const Kinematics*, const EnvironmentModel*) {
  notImplemented("setSimulatedGroundTruth");
}
Vec3f ArduCopterUdpApi::getPosition() const {
  notImplemented("getPosition");
  return Vec3f(kNaN, kNaN, kNaN);
}
Vec3f ArduCopterUdpApi::getVelocity() const {
  notImplemented("getVelocity");
  return Vec3f(kNaN, kNaN, kNaN);
}
Quatf ArduCopterUdpApi::getOrientation() const {
  notImplemented("getOrientation");
  return Quatf(kNaN, kNaN, kNaN, kNaN);
}

// Like the commands below, drops its arguments: rotor_controls_ changes only through a reply from
// the autopilot.
void ArduCopterUdpApi::commandMotorPWMs(float, float, float, float) {
  notImplemented("commandMotorPWMs");
}
void ArduCopterUdpApi::commandRollPitchYawrateThrottle(float, float, float, float) {
  notImplemented("commandRollPitchYawrateThrottle");
}
void ArduCopterUdpApi::commandRollPitchYawZ(float, float, float, float) {
  notImplemented("commandRollPitchYawZ");
}
void ArduCopterUdpApi::commandRollPitchYawThrottle(float, float, float, float) {
  notImplemented("commandRollPitchYawThrottle");
}
void ArduCopterUdpApi::commandRollPitchYawrateZ(float, float, float, float) {
  notImplemented("commandRollPitchYawrateZ");
}
void ArduCopterUdpApi::commandAngleRatesZ(float, float, float, float) {
  notImplemented("commandAngleRatesZ");
}
void ArduCopterUdpApi::commandAngleRatesWithThrottle(float, float, float, float) {
  notImplemented("commandAngleRatesWithThrottle");
}
void ArduCopterUdpApi::commandVelocity(float, float, float, const YawTarget&) {
  notImplemented("commandVelocity");
}
void ArduCopterUdpApi::commandVelocityZ(float, float, float, const YawTarget&) {
  notImplemented("commandVelocityZ");
}
void ArduCopterUdpApi::commandPosition(float, float, float, const YawTarget&) {
  notImplemented("commandPosition");
}

}  // namespace qalt
