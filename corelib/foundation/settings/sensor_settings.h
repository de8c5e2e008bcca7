#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "corelib/foundation/settings/settings_json.h"

namespace qalt {

// The sensor models; the numbers are the settings' "SensorType".
enum class SensorKind : int32_t {
  Barometer = 1,
  Imu = 2,
  Gps = 3,
  Magnetometer = 4,
  Distance = 5,
  Lidar = 6,
};

// One sensor of a vehicle as the settings state it. The record keeps its entry's JSON object;
// the sensor model reads its own parameter keys from it. Made only by `createSensorSettings`
// and then shared between the default-sensor map and vehicles: read-only after loading.
struct SensorSettings {
  SensorKind sensor_type;
  std::string sensor_name;  // unique within one sensor map; the vehicle API finds sensors by it
  bool enabled = true;      // only enabled records become sensors
  SettingsJson settings;

  SensorSettings(SensorKind kind, std::string name, bool is_enabled)
      : sensor_type(kind), sensor_name(std::move(name)), enabled(is_enabled) {}
  SensorSettings(const SensorSettings&) = delete;
  SensorSettings& operator=(const SensorSettings&) = delete;
};

// Sensor name -> shared record, ordered by name.
using SensorSettingsMap = std::map<std::string, std::shared_ptr<SensorSettings>>;

// A new record with an empty settings document. A kind outside 1 to 6 throws
// std::invalid_argument "Unexpected sensor type".
std::shared_ptr<SensorSettings> createSensorSettings(int sensor_type, const std::string& name,
                                                     bool enabled);

// Stores the built-in sensors of the sim mode ("Multirotor": imu, magnetometer, gps, barometer;
// "Car": gps; others none), replacing records of the same names.
void createDefaultSensorSettings(const std::string& simmode_name, SensorSettingsMap& sensors);

// "DefaultSensors" when present (the built-in list is then not used at all), else the built-in
// list of the sim mode.
void loadDefaultSensorSettings(const std::string& simmode_name, const SettingsJson& settings_json,
                               SensorSettingsMap& sensor_defaults);

// Reads the list under key into sensors, then adds every default record whose kind the list does
// not mention (shared, not copied). A listed kind is decided by the list alone, disabled entries
// included.
void loadSensorSettings(const SettingsJson& settings_json, const std::string& collection_name,
                        SensorSettingsMap& sensors, const SensorSettingsMap& sensor_defaults);

}  // namespace qalt
