#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "corelib/foundation/settings/camera_settings.h"
#include "corelib/foundation/settings/mavlink_connection_settings.h"
#include "corelib/foundation/settings/pose_settings.h"
#include "corelib/foundation/settings/recording_settings.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/settings/settings_json.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// "VehicleType" values, compared after lower-casing.
inline constexpr char kVehicleTypeSimpleFlight[] = "simpleflight";
inline constexpr char kVehicleTypePX4[] = "px4multirotor";
inline constexpr char kVehicleTypeArduCopterSolo[] = "arducoptersolo";
inline constexpr char kVehicleTypeArduCopter[] = "arducopter";
inline constexpr char kVehicleTypePhysXCar[] = "physxcar";
inline constexpr char kVehicleTypeArduRover[] = "ardurover";
inline constexpr char kVehicleTypeComputerVision[] = "computervision";

// True for the four types driven by an outside autopilot ("px4multirotor", "arducoptersolo",
// "arducopter", "ardurover"); their records carry connection settings.
bool isAutopilotVehicleType(const std::string& vehicle_type);

struct RCSettings {
  int remote_control_id = -1;  // -1: no remote control
  bool allow_api_when_disconnected = false;
};

// One vehicle of "Vehicles". Records of the four autopilot types are `MavLinkVehicleSettings`;
// the polymorphic destructor releases either form whole through the map's pointer.
struct VehicleSettings {
  std::string vehicle_name;
  std::string vehicle_type;           // lower-cased
  std::string default_vehicle_state;  // the built-in firmware's first state; empty means Armed
  std::string pawn_path;              // a "PawnPaths" entry; empty: the sim mode's default
  bool allow_api_always = true;
  bool auto_create = true;
  bool enable_collision_passthrough = false;
  bool enable_trace = false;
  bool enable_collisions = true;
  bool is_fpv_vehicle = false;
  Vec3f position = invalidVec3f();  // metres NED; used only when all three are numbers
  Rotation rotation;                // degrees; each number replaces the start rotation's
  CameraSettingsMap cameras;
  SensorSettingsMap sensors;
  RCSettings rc;

  VehicleSettings() = default;
  VehicleSettings(std::string vehicle_name_in, std::string vehicle_type_in)
      : vehicle_name(std::move(vehicle_name_in)), vehicle_type(std::move(vehicle_type_in)) {}
  virtual ~VehicleSettings() = default;
};

// The autopilot form of a vehicle record.
struct MavLinkVehicleSettings : VehicleSettings {
  MavLinkConnectionSettings connection_info;

  MavLinkVehicleSettings() { rc.remote_control_id = 0; }
};

// Vehicle name -> exclusively owned record (either form), ordered by name.
using VehicleSettingsMap = std::map<std::string, std::unique_ptr<VehicleSettings>>;

// The autopilot form of a record, and its connection settings. Throw std::logic_error when the
// record is not of that form, which breaks the record-form invariant of the autopilot types.
const MavLinkVehicleSettings& getMavLinkVehicleSettings(const VehicleSettings& vehicle);
const MavLinkConnectionSettings& getMavLinkConnectionSettings(const VehicleSettings& vehicle);

// Fills vehicles from "Vehicles", or keeps the sim mode's default vehicle when "Vehicles" is
// absent, scalar or empty.
void loadVehicleSettings(const std::string& simmode_name, const SettingsJson& settings_json,
                         VehicleSettingsMap& vehicles, const SensorSettingsMap& sensor_defaults,
                         const CameraSettings& camera_defaults);

// Replaces the map's content by the sim mode's default vehicle, whose sensors are the default
// sensors. Throws std::invalid_argument "Unknown SimMode: %s, failed to set default vehicle
// settings" for a sim mode outside "Multirotor", "Car" and "ComputerVision".
void setDefaultVehicleSettings(const std::string& simmode_name, VehicleSettingsMap& vehicles,
                               const SensorSettingsMap& sensor_defaults);

// One vehicle from its entry. For the built-in firmware ("simpleflight" or no type) a
// "DefaultVehicleState" that it cannot start in throws std::invalid_argument.
std::unique_ptr<VehicleSettings> createVehicleSettings(const std::string& simmode_name,
                                                       const SettingsJson& settings_json,
                                                       const std::string& vehicle_name,
                                                       const SensorSettingsMap& sensor_defaults,
                                                       const CameraSettings& camera_defaults);

// The autopilot form with every connection key read and remote control id 0.
std::unique_ptr<MavLinkVehicleSettings> createMavLinkVehicleSettings(
    const SettingsJson& settings_json);

// "RC", when present: the id defaults to 0 in "Multirotor", -1 otherwise.
void loadRCSettings(const std::string& simmode_name, const SettingsJson& settings_json,
                    RCSettings& rc_setting);

// Clears the requests, then gives every vehicle one default request (the scene, compressed).
void initializeRecordingRequests(const VehicleSettingsMap& vehicles,
                                 RecordingSettings& recording_setting);

}  // namespace qalt
