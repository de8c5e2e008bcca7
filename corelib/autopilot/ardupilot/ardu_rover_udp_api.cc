#include "corelib/autopilot/ardupilot/ardu_rover_udp_api.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "corelib/autopilot/ardupilot/ardupilot_sensor_frame.h"
#include "corelib/foundation/logger.h"

namespace qalt {

using common_utils::Utils::logMessage;

namespace {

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
                                 const Kinematics* kinematics, EnvironmentModel* environment,
                                 const GeoPoint& home_geo_point)
    : VehicleSettingsHolder(vehicle_settings, factory, kinematics, environment),
      settings_(vehicle_settings.connection_info),
      home_geo_point_(home_geo_point) {
  // Every line carries the IMU: without one each step would fail, so the vehicle is refused here.
  if (getSensors().countOfKind(SensorKind::Imu) == 0) {
    throw std::invalid_argument("ArduRover vehicle \"" + vehicle_settings.vehicle_name +
                                "\" has no IMU, which ArduPilot needs: add one to its \"Sensors\"");
  }
  link_ = std::make_unique<ArduPilotUdpLink>(settings_);
}

ArduRoverUdpApi::~ArduRoverUdpApi() {
  link_->stop();
  std::lock_guard<std::mutex> lock(exchange_mutex_);
  link_.reset();
}

void ArduRoverUdpApi::update() {
  VehicleSettingsHolder::update();
  std::lock_guard<std::mutex> lock(exchange_mutex_);
  sendRoverSensorJson();
  receiveRoverControl();
}

void ArduRoverUdpApi::sendRoverSensorJson() {
  if (!link_) {
    return;
  }
  link_->sendSensorFrame(readArduPilotSensorFrame(*this, getSensors()));
}

bool ArduRoverUdpApi::receiveRoverControl() {
  uint8_t reply[8];
  if (!link_->receiveReply(reply, sizeof(reply))) {
    return false;
  }
  const float throttle = littleEndianFloat(reply);
  const float steering = littleEndianFloat(reply + 4);
  // A NaN or infinity would reach the car's wheels; the step goes on with the controls it had.
  if (!std::isfinite(throttle) || !std::isfinite(steering)) {
    if (!non_finite_warned_) {
      non_finite_warned_ = true;
      logMessage(
          "ArduPilot sent a throttle or steering that is not a finite number; the car "
          "keeps its previous controls",
          -1);
    }
    return true;
  }
  CarControls controls = records_.controls();
  controls.throttle = throttle;
  controls.steering = steering;
  // ArduPilot drives backwards with a throttle of zero or below: reverse, else the automatic box.
  controls.is_manual_gear = !(throttle > 0);
  controls.manual_gear = throttle > 0 ? 0 : -1;
  records_.setControls(controls);
  return true;
}

void ArduRoverUdpApi::enableApiControl(bool) {
  logMessage("enableApiControl() - Not Implemented", 0);
}

bool ArduRoverUdpApi::armDisarm(bool) {
  logMessage("armDisarm() - Not Implemented", 0);
  return false;
}

void addArduRoverMaker(
    CarVehicleApiMakers<CarVehicleApi, SensorFactory, Kinematics, EnvironmentModel>& makers) {
  makers.ardu_rover = [](const MavLinkVehicleSettings& vehicle,
                         const std::shared_ptr<SensorFactory>& factory,
                         const Kinematics* kinematics, EnvironmentModel* environment) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const GeoPoint home = environment != nullptr ? environment->getInitialState().geo_point
                                                 : GeoPoint(kNaN, kNaN, kNaN);
    return std::make_unique<ArduRoverUdpApi>(vehicle, factory, kinematics, environment, home);
  };
}

}  // namespace qalt
