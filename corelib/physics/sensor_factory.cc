/*
 * Turns a vehicle's settings map into sensors that are owned by the storage, listed in the set and
 * initialized with the vehicle's kinematics and environment once all of them are built.
 */
#include "corelib/physics/sensor_factory.h"

namespace qalt {

void SensorFactory::createSensorsFromSettings(const SensorSettingsMap& sensor_map,
                                              SensorSet& sensors, SensorStorage& storage) const {
  for (const auto& entry : sensor_map) {
    const std::shared_ptr<SensorSettings>& record = entry.second;
    if (!record || !record->enabled) {
      continue;
    }
    std::shared_ptr<SimSensor> sensor = buildSensor(*record);
    if (sensor) {
      // Storage takes ownership before the set gets the raw pointer. That pointer targets the
      // sensor, not the vector slot, so it stays valid when storage grows.
      storage.push_back(sensor);
      sensors.insert(sensor.get(), record->sensor_type);
    }
  }
}

void setUpVehicleSensors(const SensorFactory& factory, const SensorSettingsMap& sensor_map,
                         SensorSet& sensors, SensorStorage& storage, const Kinematics* kinematics,
                         const EnvironmentModel* environment) {
  // The set lets go of its pointers before the storage releases the sensors.
  sensors.clear();
  storage.clear();
  factory.createSensorsFromSettings(sensor_map, sensors, storage);
  for (const std::shared_ptr<SimSensor>& sensor : storage) {
    sensor->initialize(kinematics, environment);
  }
}

}  // namespace qalt
