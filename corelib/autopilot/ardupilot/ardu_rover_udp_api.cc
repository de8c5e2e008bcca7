/*
 * Keeps a simulated car in lock step with ArduPilot: each update steps the sensors, sends one
 * sensor frame and blocks until throttle and steering come back. The reply is decoded and merged
 * into the controls held in the vehicle's records. One lock covers the send, the wait and the use
 * of the reply, so the link is not torn down in the middle of an exchange. The function at the end
 * registers the class with the car makers.
 */
#include "corelib/autopilot/ardupilot/ardu_rover_udp_api.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "corelib/autopilot/ardupilot/ardupilot_sensor_frame.h"
#include "corelib/foundation/logger.h"

namespace qalt {

using common_utils::Utils::logMessage;

namespace {

// Builds the bits by shifts, so the result does not depend on the host's byte order: 00 00 80 3F
// becomes 0x3F800000, which is 1.0. The caller must supply four readable bytes.
float littleEndianFloat(const uint8_t* bytes) {
  const uint32_t bits = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                        (static_cast<uint32_t>(bytes[2]) << 16) |
                        (static_cast<uint32_t>(bytes[3]) << 24);
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

}  // namespace

ArduRoverUdpApi::ArduRoverUdpApi(const MavLinkVehicleSettings& vehicle_settings,
                                 const std::shared_ptr<SensorFactory>& factory,
                                 const Kinematics* kinematics, EnvironmentModel* environment)
    : VehicleSettingsHolder(vehicle_settings, factory, kinematics, environment) {
  // Every line carries the IMU: without one each step would fail, so the vehicle is refused here.
  if (getSensors().countOfKind(SensorKind::Imu) == 0) {
    throw std::invalid_argument("ArduRover vehicle \"" + vehicle_settings.vehicle_name +
                                "\" has no IMU, which ArduPilot needs: add one to its \"Sensors\"");
  }
  // Made only after the IMU check, so a refused vehicle never binds the port.
  link_ = std::make_unique<ArduPilotUdpLink>(vehicle_settings.connection_info,
                                             vehicle_settings.vehicle_name);
}

void ArduRoverUdpApi::update() {
  VehicleSettingsHolder::update();
  const std::unique_lock<std::mutex> exchange = link_->lockExchange();
  // The send must come first: it also drops replies left over from earlier steps.
  sendRoverSensorJson();
  receiveRoverControl();
}

void ArduRoverUdpApi::sendRoverSensorJson() {
  link_->sendSensorFrame(readArduPilotSensorFrame(*this, getSensors()));
}

void ArduRoverUdpApi::receiveRoverControl() {
  uint8_t reply[8];
  if (!link_->receiveReply(reply, sizeof(reply))) {
    return;
  }
  // Bytes 0 to 3 hold the throttle and bytes 4 to 7 the steering.
  const float throttle = littleEndianFloat(reply);
  const float steering = littleEndianFloat(reply + 4);
  // A NaN or infinity would reach the car's wheels; the step goes on with the controls it had.
  if (!std::isfinite(throttle) || !std::isfinite(steering)) {
    // Either bad value discards the whole reply. The flag is never cleared, so a peer that keeps
    // sending such values is reported once per vehicle.
    if (!non_finite_warned_) {
      non_finite_warned_ = true;
      logMessage(
          "ArduPilot sent a throttle or steering that is not a finite number; the car "
          "keeps its previous controls",
          -1);
    }
    return;
  }
  // Starts from the stored controls, so the fields not set below keep their values.
  CarControls controls = records().controls();
  controls.throttle = throttle;
  controls.steering = steering;
  // ArduPilot drives backwards with a throttle of zero or below: reverse, else the automatic box.
  controls.is_manual_gear = !(throttle > 0);
  // A throttle of 0.5 gives gear 0 with the automatic box; 0 and -0.5 both give manual gear -1.
  // The throttle itself is stored with its sign.
  controls.manual_gear = throttle > 0 ? 0 : -1;
  records().setControls(controls);
}

void ArduRoverUdpApi::enableApiControl(bool) {
  not_implemented_.log("enableApiControl() - Not Implemented");
}

bool ArduRoverUdpApi::armDisarm(bool) {
  not_implemented_.log("armDisarm() - Not Implemented");
  return false;
}

void addArduRoverMaker(CarMakers& makers) {
  // Only stores the function: the port is bound when it is called, so a missing IMU or a failed
  // bind throws to whoever asks for the vehicle.
  makers.ardu_rover = [](const MavLinkVehicleSettings& vehicle,
                         const std::shared_ptr<SensorFactory>& factory,
                         const Kinematics* kinematics, EnvironmentModel* environment) {
    return std::make_unique<ArduRoverUdpApi>(vehicle, factory, kinematics, environment);
  };
}

}  // namespace qalt
