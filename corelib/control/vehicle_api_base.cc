/*
 * Supplies what a vehicle gets for calls it does not override: it counts as ready, remote-control
 * writes are refused, and actuator or sensor-set queries throw. Barometer, IMU, GPS and
 * magnetometer readings share one path: a typed helper calls findSensorByName, which walks the set
 * from the virtual getSensors, and the reading is returned by value. A vehicle that overrides
 * getSensors therefore gets these lookups without further code.
 */
#include "corelib/control/vehicle_api_base.h"

#include "corelib/foundation/string_utils.h"

namespace qalt {
namespace {

using common_utils::Utils::formatString;

// The named sensor of the kind as its kind's class; null when there is none.
template <typename KindBase>
const KindBase* findSensorOfKind(const VehicleApiBase& api, const std::string& sensor_name,
                                 SensorKind kind) {
  // A dynamic_cast of null gives null, so a missing sensor and one that is not a KindBase look the
  // same to the caller and end in the same exception.
  return dynamic_cast<const KindBase*>(api.findSensorByName(sensor_name, kind));
}

}  // namespace

bool VehicleApiBase::isReadyToFly(std::string& /*message*/) const {
  return true;
}

float VehicleApiBase::getActuation(unsigned /*actuator_index*/) {
  throw VehicleCommandNotImplementedException("getActuation API is not supported for this vehicle");
}

size_t VehicleApiBase::getActuatorCount() const {
  throw VehicleCommandNotImplementedException(
      "getActuatorCount API is not supported for this vehicle");
}

void VehicleApiBase::drainStatusMessages(std::vector<std::string>& /*messages*/) {}

RCData VehicleApiBase::readRCData() const {
  // One shared default record, made once on first use.
  static const RCData kDefaultRCData;
  // Returned by value, so a caller may change its record without touching the shared one.
  return kDefaultRCData;
}

bool VehicleApiBase::writeRCData(const RCData& /*data*/) {
  return false;
}

const SensorSet& VehicleApiBase::getSensors() const {
  throw VehicleCommandNotImplementedException("getSensors API is not supported for this vehicle");
}

const SimSensor* VehicleApiBase::findSensorByName(const std::string& sensor_name,
                                                  SensorKind kind) const {
  // Without a sensor set this throws instead of leading to a null result; that exception derives
  // from VehicleControllerException, so one handler covers both failures.
  const SensorSet& sensors = getSensors();
  const uint32_t count = sensors.countOfKind(kind);
  for (uint32_t i = 0; i < count; ++i) {
    const SimSensor* sensor = sensors.getByKind(kind, i);
    // Null slots are skipped. With sensors "a" and "b" in that order, an empty name gives "a"; of
    // two sensors with equal names the first wins.
    if (sensor != nullptr && (sensor_name.empty() || sensor->getSensorName() == sensor_name)) {
      return sensor;
    }
  }
  return nullptr;
}

BarometerData VehicleApiBase::getBarometerData(const std::string& sensor_name) const {
  if (const auto* sensor =
          findSensorOfKind<BarometerBase>(*this, sensor_name, SensorKind::Barometer)) {
    return sensor->getOutput();
  }
  // An empty name gets here too when no sensor of the kind exists, and the message then shows a
  // blank name.
  throw VehicleControllerException(
      formatString("No barometer with name %s exist on vehicle", sensor_name.c_str()));
}

ImuData VehicleApiBase::getImuData(const std::string& sensor_name) const {
  if (const auto* sensor = findSensorOfKind<ImuBase>(*this, sensor_name, SensorKind::Imu)) {
    return sensor->getOutput();
  }
  throw VehicleControllerException(
      formatString("No IMU with name %s exist on vehicle", sensor_name.c_str()));
}

GpsData VehicleApiBase::getGpsData(const std::string& sensor_name) const {
  if (const auto* sensor = findSensorOfKind<GpsBase>(*this, sensor_name, SensorKind::Gps)) {
    return sensor->getOutput();
  }
  throw VehicleControllerException(
      formatString("No gps with name %s exist on vehicle", sensor_name.c_str()));
}

MagnetometerData VehicleApiBase::getMagnetometerData(const std::string& sensor_name) const {
  if (const auto* sensor =
          findSensorOfKind<MagnetometerBase>(*this, sensor_name, SensorKind::Magnetometer)) {
    return sensor->getOutput();
  }
  throw VehicleControllerException(
      formatString("No magnetometer with name %s exist on vehicle", sensor_name.c_str()));
}

}  // namespace qalt
