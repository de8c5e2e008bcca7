/*
 * Builds the sensor maps of the settings, first the defaults and then a list read over them. Each
 * record passes through one factory that checks its kind, and a list fills its map before defaults
 * are added for the kinds it left out. Default records are shared by pointer, so a change to one
 * shows in every map that holds it.
 */
#include "corelib/foundation/settings/sensor_settings.h"

#include <bitset>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qalt {

std::shared_ptr<SensorSettings> createSensorSettings(int sensor_type, const std::string& name,
                                                     bool enabled) {
  // The check must come before the cast, which would accept any number. An entry without
  // "SensorType" is read as 0 and so is refused here too.
  if (sensor_type < static_cast<int>(SensorKind::Barometer) ||
      sensor_type > static_cast<int>(SensorKind::Lidar)) {
    throw std::invalid_argument("Unexpected sensor type");
  }
  return std::make_shared<SensorSettings>(static_cast<SensorKind>(sensor_type), name, enabled);
}

void createDefaultSensorSettings(const std::string& simmode_name, SensorSettingsMap& sensors) {
  std::vector<std::pair<const char*, SensorKind>> builtin;
  if (simmode_name == "Multirotor") {
    builtin = {{"imu", SensorKind::Imu},
               {"magnetometer", SensorKind::Magnetometer},
               {"gps", SensorKind::Gps},
               {"barometer", SensorKind::Barometer}};
  } else if (simmode_name == "Car") {
    builtin = {{"gps", SensorKind::Gps}};
  }
  for (const auto& [name, kind] : builtin) {
    sensors[name] = createSensorSettings(static_cast<int>(kind), name, true);
  }
}

void loadDefaultSensorSettings(const std::string& simmode_name, const SettingsJson& settings_json,
                               SensorSettingsMap& sensor_defaults) {
  SettingsJson list;
  if (settings_json.getChild("DefaultSensors", list)) {
    // The same map serves as output and defaults, so records it already holds of unlisted kinds
    // stay.
    loadSensorSettings(settings_json, "DefaultSensors", sensor_defaults, sensor_defaults);
  } else {
    createDefaultSensorSettings(simmode_name, sensor_defaults);
  }
}

void loadSensorSettings(const SettingsJson& settings_json, const std::string& collection_name,
                        SensorSettingsMap& sensors, const SensorSettingsMap& sensor_defaults) {
  std::bitset<8> listed_kinds;
  SettingsJson list;
  if (settings_json.getChild(collection_name, list)) {
    std::vector<std::string> names;
    list.getChildNames(names);
    for (const std::string& name : names) {
      SettingsJson entry;
      list.getChild(name, entry);
      int kind = entry.getInt("SensorType", 0);
      bool enabled = entry.getBool("Enabled", false);
      std::shared_ptr<SensorSettings> record = createSensorSettings(kind, name, enabled);
      sensors[name] = record;
      record->settings = entry;
      // The factory has already thrown for kinds outside 1 to 6, so the index fits the 8 bits; a
      // negative one would become a huge size_t.
      listed_kinds.set(static_cast<size_t>(kind));
    }
  }

  // Kinds the list does not mention come from the defaults. When the defaults are the output map
  // itself, a copy keeps the walk independent of the stores.
  const SensorSettingsMap defaults = sensor_defaults;
  // If the list holds just a disabled GPS entry (kind 3), a default IMU (kind 2) is added but a
  // default GPS is not.
  for (const auto& [name, record] : defaults) {
    if (!listed_kinds.test(static_cast<size_t>(record->sensor_type))) {
      sensors[name] = record;
    }
  }
}

}  // namespace qalt
