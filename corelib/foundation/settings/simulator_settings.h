#pragma once

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/settings/camera_settings.h"
#include "corelib/foundation/settings/image_request.h"
#include "corelib/foundation/settings/pawn_paths.h"
#include "corelib/foundation/settings/pose_settings.h"
#include "corelib/foundation/settings/recording_settings.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/settings/settings_json.h"
#include "corelib/foundation/settings/vehicle_settings.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

struct TimeOfDaySettings {
  bool enabled = false;
  std::string start_datetime;
  bool is_start_datetime_dst = false;
  float celestial_clock_speed = 1.0f;
  float update_interval_secs = 60.0f;
  bool move_sun = true;
};

struct SegmentationSettings {
  enum class InitMethodType : int { None = 0, CommonObjectsRandomIDs = 1 };
  enum class MeshNamingMethodType : int { OwnerName = 0, StaticMeshName = 1 };

  InitMethodType init_method = InitMethodType::CommonObjectsRandomIDs;
  bool override_existing = false;
  MeshNamingMethodType mesh_naming_method = MeshNamingMethodType::OwnerName;
};

// The external view camera. NaN components are not given.
struct CameraDirectorSettings {
  Vec3f position = invalidVec3f();                                  // metres NED
  Rotation rotation;                                                // degrees
  float follow_distance = std::numeric_limits<float>::quiet_NaN();  // metres
};

// One of the HUD's three picture-in-picture windows.
struct SubWindowSettings {
  int window_index = 0;
  ImageType image_type = ImageType::Scene;
  bool visible = false;
  std::string camera_name;
  std::string vehicle_name;
  bool external = false;  // the camera is an external camera

  SubWindowSettings() = default;
  SubWindowSettings(int window_index_in, ImageType image_type_in, bool visible_in,
                    std::string camera_name_in, std::string vehicle_name_in, bool external_in)
      : window_index(window_index_in),
        image_type(image_type_in),
        visible(visible_in),
        camera_name(std::move(camera_name_in)),
        vehicle_name(std::move(vehicle_name_in)),
        external(external_in) {}
};

// The camera director's first view ("ViewMode").
enum class ECameraDirectorMode : int {
  CAMERA_DIRECTOR_MODE_FPV = 0,
  CAMERA_DIRECTOR_MODE_GROUND_OBSERVER = 1,
  CAMERA_DIRECTOR_MODE_FLY_WITH_ME = 2,
  CAMERA_DIRECTOR_MODE_MANUAL = 3,
  CAMERA_DIRECTOR_MODE_SPRINGARM_CHASE = 4,
  CAMERA_DIRECTOR_MODE_BACKUP = 5,
  CAMERA_DIRECTOR_MODE_NODISPLAY = 6,
  CAMERA_DIRECTOR_MODE_FRONT = 7,
};

// Answers the sim mode to use when "SimMode" is empty.
using SimModeChooser = std::function<std::string()>;

// Every setting of the simulator after start-up: the process-wide record of `getSettings`,
// filled on the game thread at start and only read afterwards, from any thread. A repeated load
// re-runs every group reader on the same record.
class SimulatorSettings {
 public:
  SimulatorSettings();
  SimulatorSettings(const SimulatorSettings&) = delete;
  SimulatorSettings& operator=(const SimulatorSettings&) = delete;

  // Reads every group of the settings document in the fixed order (later readers rely on it).
  // Version messages are collected in warning_messages and error_messages; bad values throw
  // (std::invalid_argument, std::out_of_range or the JSON library's errors) and stop the load.
  void loadSettings(const SimModeChooser& simmode_chooser);
  void loadSettings(const SettingsJson& settings_json, const SimModeChooser& simmode_chooser);

  // Group readers, in the order `loadSettings` calls them.
  void loadSimModeSettings(const SettingsJson& settings_json,
                           const SimModeChooser& simmode_chooser);
  void loadCameraDirectorSettings(const SettingsJson& settings_json,
                                  const std::string& simmode_name_in);
  void loadSubWindowsSettings(const SettingsJson& settings_json);
  void loadViewModeSetting(const SettingsJson& settings_json);
  void loadSegmentationSettings(const SettingsJson& settings_json);
  void loadPawnPaths(const SettingsJson& settings_json);
  void loadGeneralSettings(const SettingsJson& settings_json);
  void loadRecordingSettings(const SettingsJson& settings_json);
  void loadClockSettings(const SettingsJson& settings_json);

  static void initializeSubWindows(std::vector<SubWindowSettings>& subwindow_settings);

  float settings_version_actual = 0;      // found by the version check
  float settings_version_minimum = 1.2f;  // the current settings version
  std::string simmode_name;               // "Multirotor", "Car" or "ComputerVision"
  std::string level_name;                 // "Default Environment"
  std::vector<SubWindowSettings> subwindow_settings;
  RecordingSettings recording_setting;
  SegmentationSettings segmentation_setting;
  TimeOfDaySettings tod_setting;
  std::vector<std::string> warning_messages;
  std::vector<std::string> error_messages;
  bool is_record_ui_visible = false;
  int initial_view_mode = static_cast<int>(ECameraDirectorMode::CAMERA_DIRECTOR_MODE_FLY_WITH_ME);
  bool enable_rpc = true;
  std::string api_server_address;  // "LocalHostIp"
  int api_port = 41451;            // "ApiServerPort"
  // What all of the RPC server's connections may hold at once, MiB ("ApiServerMemoryBudgetMiB").
  int api_server_memory_budget_mib = 256;
  std::string physics_engine_name;
  bool fast_physics_ground_lock = true;  // "EnableGroundLock" of the "FastPhysicsEngine" object
  std::string clock_type;                // "ScalableClock" or "SteppableClock"
  float clock_speed = 1.0f;
  bool engine_sound = false;
  bool log_messages_visible = true;
  bool show_los_debug_lines = false;
  GeoOrigin origin_geopoint{GeoPoint(47.641468, -122.140165, 122)};
  PawnPathMap pawn_paths;
  VehicleSettingsMap vehicles;
  CameraSettings camera_defaults;
  CameraDirectorSettings camera_director;
  float speed_unit_factor = 1.0f;
  std::string speed_unit_label = "m\\s";
  SensorSettingsMap sensor_defaults;
  Vec3f wind = Vec3f::Zero();  // m/s NED
  CameraSettingsMap external_cameras;
  std::string settings_text;            // the raw settings text found at start-up, or "{}"
  bool settings_given_as_text = false;  // that text came itself with "-settings=", from no file
};

// The process-wide settings record, made by the constructor on first use.
SimulatorSettings& getSettings();

}  // namespace qalt
