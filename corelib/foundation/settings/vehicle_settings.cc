/*
 * Builds the map of vehicle records for a sim mode. loadVehicleSettings first puts in the mode's
 * default vehicle and then, if "Vehicles" names at least one entry, replaces it with records made
 * by createVehicleSettings. Autopilot types get the derived MavLinkVehicleSettings, which the
 * MAVLink getters later find by dynamic_cast, so the type name and the object's class must agree.
 * Camera and sensor defaults are read during this work and must be final beforehand.
 * initializeRecordingRequests derives the default image requests from the finished map.
 */
#include "corelib/foundation/settings/vehicle_settings.h"

#include <stdexcept>
#include <vector>

#include "corelib/foundation/settings/sim_mode_names.h"
#include "corelib/foundation/settings/sim_mode_policy.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {
namespace {

using common_utils::Utils::formatString;

// The firmware vehicle states a vehicle may start in. "Unknown" and "Active" are state names
// too, but the firmware's remote-control step cannot run in either, so they are refused here,
// where the settings file can still be named.
constexpr const char* kStartableVehicleStates[] = {"Inactive", "BeingArmed", "Armed",
                                                   "BeingDisarmed", "Disarmed"};

// An empty state passes, as does an exact match; "armed" throws where "Armed" is accepted. The
// vehicle's name must be set before the call, because the message quotes it. The two refused
// firmware states get a wording of their own, so a user can tell them from a misspelling.
void checkDefaultVehicleState(const VehicleSettings& vehicle) {
  const std::string& state = vehicle.default_vehicle_state;
  if (state.empty()) {
    return;
  }
  for (const char* startable : kStartableVehicleStates) {
    if (state == startable) {
      return;
    }
  }
  const char* reason = (state == "Unknown" || state == "Active")
                           ? "is not a state the firmware can start in"
                           : "is not a vehicle state";
  throw std::invalid_argument(formatString(
      "DefaultVehicleState \"%s\" of vehicle \"%s\" %s; expected one of Inactive, BeingArmed, "
      "Armed, BeingDisarmed, Disarmed (case-sensitive), or no value for Armed",
      state.c_str(), vehicle.vehicle_name.c_str(), reason));
}

}  // namespace

// Expects a lower-cased type. The answer decides which class createVehicleSettings builds, so an
// autopilot type missing from this list would get a plain record, and getMavLinkVehicleSettings
// would throw for it.
bool isAutopilotVehicleType(const std::string& vehicle_type) {
  return vehicle_type == kVehicleTypePX4 || vehicle_type == kVehicleTypeArduCopterSolo ||
         vehicle_type == kVehicleTypeArduCopter || vehicle_type == kVehicleTypeArduRover;
}

const MavLinkVehicleSettings& getMavLinkVehicleSettings(const VehicleSettings& vehicle) {
  // The object's class decides, not its vehicle_type text: a plain VehicleSettings labelled
  // "px4multirotor" still throws. The returned reference is into the caller's record and must not
  // outlive it.
  const auto* autopilot = dynamic_cast<const MavLinkVehicleSettings*>(&vehicle);
  if (autopilot == nullptr) {
    throw std::logic_error(
        formatString("Vehicle \"%s\" of type \"%s\" has no MAVLink connection settings",
                     vehicle.vehicle_name.c_str(), vehicle.vehicle_type.c_str()));
  }
  return *autopilot;
}

const MavLinkConnectionSettings& getMavLinkConnectionSettings(const VehicleSettings& vehicle) {
  return getMavLinkVehicleSettings(vehicle).connection_info;
}

void loadVehicleSettings(const std::string& simmode_name, const SettingsJson& settings_json,
                         VehicleSettingsMap& vehicles, const SensorSettingsMap& sensor_defaults,
                         const CameraSettings& camera_defaults) {
  // Runs even when the document lists vehicles, so an unknown sim mode throws in either case, and
  // a missing or empty "Vehicles" simply leaves the default vehicle in place.
  setDefaultVehicleSettings(simmode_name, vehicles, sensor_defaults);

  SettingsJson vehicles_json;
  if (!settings_json.getChild("Vehicles", vehicles_json)) {
    return;
  }
  std::vector<std::string> names;
  vehicles_json.getChildNames(names);
  if (names.empty()) {
    return;
  }
  // One named entry is enough to drop the default vehicle: a "Multirotor" document listing just
  // "Drone1" ends with that single record and no "SimpleFlight".
  vehicles.clear();
  for (const std::string& name : names) {
    SettingsJson entry;
    vehicles_json.getChild(name, entry);
    vehicles[name] =
        createVehicleSettings(simmode_name, entry, name, sensor_defaults, camera_defaults);
  }
}

void setDefaultVehicleSettings(const std::string& simmode_name, VehicleSettingsMap& vehicles,
                               const SensorSettingsMap& sensor_defaults) {
  vehicles.clear();
  const SimModePolicy* policy = findSimModePolicy(simmode_name);
  if (policy == nullptr) {
    throw std::invalid_argument(formatString(
        "Unknown SimMode: %s, failed to set default vehicle settings", simmode_name.c_str()));
  }
  auto vehicle =
      std::make_unique<VehicleSettings>(policy->default_vehicle_name, policy->default_vehicle_type);
  if (simmode_name == kSimModeTypeMultirotor) {
    vehicle->rc.remote_control_id = 0;
  }
  // The default vehicle has no JSON entry of its own, so it takes the default sensors unchanged,
  // where a listed vehicle goes through loadSensorSettings.
  vehicle->sensors = sensor_defaults;
  std::string name = vehicle->vehicle_name;
  vehicles[name] = std::move(vehicle);
}

std::unique_ptr<VehicleSettings> createVehicleSettings(const std::string& simmode_name,
                                                       const SettingsJson& settings_json,
                                                       const std::string& vehicle_name,
                                                       const SensorSettingsMap& sensor_defaults,
                                                       const CameraSettings& camera_defaults) {
  // Stored in lower case because the type comparisons here and in loadClockSettings are exact;
  // "SimpleFlight" in the file becomes "simpleflight".
  std::string vehicle_type =
      common_utils::Utils::toLowerCopy(settings_json.getString("VehicleType", ""));

  std::unique_ptr<VehicleSettings> vehicle;
  if (isAutopilotVehicleType(vehicle_type)) {
    vehicle = createMavLinkVehicleSettings(settings_json);
  } else {
    vehicle = std::make_unique<VehicleSettings>();
    if (vehicle_type == kVehicleTypeSimpleFlight) {
      // Holds as long as the entry has no "RC" object. In "Car" mode a "simpleflight" entry
      // without "RC" keeps 0, but with an empty "RC" loadRCSettings changes it to -1.
      vehicle->rc.remote_control_id = 0;
    }
  }
  vehicle->vehicle_name = vehicle_name;
  vehicle->vehicle_type = vehicle_type;

  vehicle->pawn_path = settings_json.getString("PawnPath", "");
  vehicle->default_vehicle_state = settings_json.getString("DefaultVehicleState", "");
  // Only the built-in firmware reads the state, and only the multirotor mode builds it (for an
  // entry without a type too); a car's or another firmware's entry may hold any text.
  if (simmode_name == kSimModeTypeMultirotor &&
      (vehicle_type.empty() || vehicle_type == kVehicleTypeSimpleFlight)) {
    checkDefaultVehicleState(*vehicle);
  }

  vehicle->allow_api_always = settings_json.getBool("AllowAPIAlways", vehicle->allow_api_always);
  vehicle->auto_create = settings_json.getBool("AutoCreate", vehicle->auto_create);
  // The key has to keep this exact spelling: with another one, documents that use it would
  // silently fall back to the record's own value.
  vehicle->enable_collision_passthrough =
      settings_json.getBool("EnableCollisionPassthrogh", vehicle->enable_collision_passthrough);
  vehicle->enable_trace = settings_json.getBool("EnableTrace", vehicle->enable_trace);
  vehicle->enable_collisions =
      settings_json.getBool("EnableCollisions", vehicle->enable_collisions);
  vehicle->is_fpv_vehicle = settings_json.getBool("IsFpvVehicle", vehicle->is_fpv_vehicle);

  // Comes after the id was set by vehicle type, because loadRCSettings leaves the record as it is
  // when "RC" is missing and overrides the id when it is present.
  loadRCSettings(simmode_name, settings_json, vehicle->rc);

  vehicle->position = readXYZ(settings_json, vehicle->position);
  vehicle->rotation = readYawPitchRoll(settings_json, vehicle->rotation);

  loadCameraSettings(settings_json, vehicle->cameras, camera_defaults);
  loadSensorSettings(settings_json, "Sensors", vehicle->sensors, sensor_defaults);
  return vehicle;
}

std::unique_ptr<MavLinkVehicleSettings> createMavLinkVehicleSettings(
    const SettingsJson& settings_json) {
  auto vehicle = std::make_unique<MavLinkVehicleSettings>();
  readMavLinkConnectionSettings(settings_json, vehicle->connection_info);
  return vehicle;
}

void loadRCSettings(const std::string& simmode_name, const SettingsJson& settings_json,
                    RCSettings& rc_setting) {
  SettingsJson rc_json;
  if (!settings_json.getChild("RC", rc_json)) {
    return;
  }
  // A present "RC" without an id takes the sim mode's id, whatever the vehicle type gave.
  rc_setting.remote_control_id =
      rc_json.getInt("RemoteControlID", simmode_name == kSimModeTypeMultirotor ? 0 : -1);
  rc_setting.allow_api_when_disconnected =
      rc_json.getBool("AllowAPIWhenDisconnected", rc_setting.allow_api_when_disconnected);
}

void initializeRecordingRequests(const VehicleSettingsMap& vehicles,
                                 RecordingSettings& recording_setting) {
  // Cleared first so that vehicles of an earlier load leave no requests behind. The loop takes
  // each vehicle in the map, including those with auto_create off.
  recording_setting.requests.clear();
  for (const auto& [name, vehicle] : vehicles) {
    recording_setting.requests[name] = {ImageQuery("", ImageType::Scene, false, true)};
  }
}

}  // namespace qalt
