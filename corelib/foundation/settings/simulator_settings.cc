/*
 * Fills one SimulatorSettings record from a parsed settings document. loadSettings drops old
 * messages, checks the version and then runs the group readers in sequence, each turning its JSON
 * keys into fields of the record. The sim mode is read first because the camera director, view
 * mode, vehicles and clock pick defaults by it; vehicles precede recording and clock, which walk
 * through them. A rejected value throws and leaves the groups before it already loaded, whereas an
 * unknown view mode just adds an error message. getSettings hands out the one process-wide record.
 */
#include "corelib/foundation/settings/simulator_settings.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "corelib/foundation/settings/settings_version.h"
#include "corelib/foundation/settings/sim_mode_names.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {
namespace {

using common_utils::Utils::formatString;
using common_utils::Utils::toLowerCopy;

// Marks a number as not given when used as the JSON default, so that an explicit 0 in the file can
// be told from a missing key.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The largest RPC memory budget a settings document may ask for, MiB (1 TiB).
constexpr int kMaxApiMemoryBudgetMib = 1 << 20;

// The names are compared with case, so "Fpv" is found and "fpv" is reported as not recognized.
constexpr std::pair<const char*, ECameraDirectorMode> kViewModes[] = {
    {"Fpv", ECameraDirectorMode::CAMERA_DIRECTOR_MODE_FPV},
    {"GroundObserver", ECameraDirectorMode::CAMERA_DIRECTOR_MODE_GROUND_OBSERVER},
    {"FlyWithMe", ECameraDirectorMode::CAMERA_DIRECTOR_MODE_FLY_WITH_ME},
    {"Manual", ECameraDirectorMode::CAMERA_DIRECTOR_MODE_MANUAL},
    {"SpringArmChase", ECameraDirectorMode::CAMERA_DIRECTOR_MODE_SPRINGARM_CHASE},
    {"Backup", ECameraDirectorMode::CAMERA_DIRECTOR_MODE_BACKUP},
    {"NoDisplay", ECameraDirectorMode::CAMERA_DIRECTOR_MODE_NODISPLAY},
    {"Front", ECameraDirectorMode::CAMERA_DIRECTOR_MODE_FRONT},
};

}  // namespace

// A record that was never loaded already has its three sub-windows and the initial pawn paths; the
// other fields rely on their in-class values.
SimulatorSettings::SimulatorSettings() {
  initializeSubWindows(subwindow_settings);
  initializePawnPaths(pawn_paths);
}

void SimulatorSettings::loadSettings(const SimModeChooser& simmode_chooser) {
  loadSettings(getSettingsJson(), simmode_chooser);
}

void SimulatorSettings::loadSettings(const SettingsJson& settings_json,
                                     const SimModeChooser& simmode_chooser) {
  // verifySettingsVersion and loadViewModeSetting append to these lists, so without clearing them
  // a repeated load would show the messages of the earlier one again.
  warning_messages.clear();
  error_messages.clear();
  verifySettingsVersion(*this, settings_json);

  loadSimModeSettings(settings_json, simmode_chooser);
  level_name = settings_json.getString("Default Environment", "");
  loadCameraDefaults(settings_json, camera_defaults);
  loadCameraDirectorSettings(settings_json, simmode_name);
  loadSubWindowsSettings(settings_json);
  loadViewModeSetting(settings_json);
  loadSegmentationSettings(settings_json);
  loadPawnPaths(settings_json);
  loadGeneralSettings(settings_json);
  // Vehicles see the final camera defaults and default sensors; recording and the clock default
  // see the final vehicles.
  loadDefaultSensorSettings(simmode_name, settings_json, sensor_defaults);
  loadVehicleSettings(simmode_name, settings_json, vehicles, sensor_defaults, camera_defaults);
  loadExternalCameras(settings_json, external_cameras, camera_defaults);
  loadRecordingSettings(settings_json);
  loadClockSettings(settings_json);
}

void SimulatorSettings::loadSimModeSettings(const SettingsJson& settings_json,
                                            const SimModeChooser& simmode_chooser) {
  // A non-empty name is not checked here, nor is the chooser's answer; setDefaultVehicleSettings
  // throws later for a name that has no policy.
  simmode_name = settings_json.getString("SimMode", "");
  if (simmode_name.empty()) {
    if (!simmode_chooser) {
      throw std::invalid_argument("simmode_name is not expected empty in SimModeBase");
    }
    simmode_name = simmode_chooser();
  }

  physics_engine_name = settings_json.getString("PhysicsEngineName", "");
  if (physics_engine_name.empty()) {
    physics_engine_name = simmode_name == kSimModeTypeMultirotor ? "FastPhysicsEngine" : "PhysX";
  }

  // Reset first, so that a repeated load whose document lacks the object does not keep the value
  // of the earlier load.
  fast_physics_ground_lock = true;
  SettingsJson fast_physics_json;
  if (settings_json.getChild("FastPhysicsEngine", fast_physics_json)) {
    fast_physics_ground_lock = fast_physics_json.getBool("EnableGroundLock", true);
  }
}

// The follow distance is settled before the position because x falls back to it. In "Car" mode
// without a "CameraDirector" object the distance becomes -8 and the position (-8, 0, -4), which in
// NED is 4 m up; "Multirotor" gives -3 and (-3, 0, -2). With a "FollowDistance" of -5 in "Car"
// mode and no position, the result is (-5, 0, -4).
void SimulatorSettings::loadCameraDirectorSettings(const SettingsJson& settings_json,
                                                   const std::string& simmode_name_in) {
  camera_director = CameraDirectorSettings();
  SettingsJson director_json;
  if (settings_json.getChild("CameraDirector", director_json)) {
    camera_director.position = readXYZ(director_json, camera_director.position);
    camera_director.rotation = readYawPitchRoll(director_json, camera_director.rotation);
    camera_director.follow_distance = director_json.getFloat("FollowDistance", kNaN);
  }

  const bool is_car = simmode_name_in == kSimModeTypeCar;
  if (std::isnan(camera_director.follow_distance)) {
    camera_director.follow_distance = is_car ? -8.0f : -3.0f;
  }
  Vec3f& position = camera_director.position;
  if (std::isnan(position.x())) {
    position.x() = camera_director.follow_distance;
  }
  if (std::isnan(position.y())) {
    position.y() = 0;
  }
  if (std::isnan(position.z())) {
    position.z() = is_car ? -4.0f : -2.0f;
  }
}

void SimulatorSettings::initializeSubWindows(std::vector<SubWindowSettings>& subwindow_settings) {
  // Each window's place in the vector must equal its window_index, because loadSubWindowsSettings
  // uses "WindowID" directly as the subscript.
  subwindow_settings.clear();
  subwindow_settings.emplace_back(0, ImageType::DepthVis, false, "", "", false);
  subwindow_settings.emplace_back(1, ImageType::Segmentation, false, "", "", false);
  subwindow_settings.emplace_back(2, ImageType::Scene, false, "", "", false);
}

void SimulatorSettings::loadSubWindowsSettings(const SettingsJson& settings_json) {
  initializeSubWindows(subwindow_settings);
  SettingsJson list;
  if (!settings_json.getChild("SubWindows", list)) {
    return;
  }
  for (size_t i = 0; i < list.elementCount(); ++i) {
    SettingsJson element;
    if (!list.getElement(i, element)) {
      continue;
    }
    // Entries may come in any order, and an entry without "WindowID" addresses window 0. All
    // fields of the window are written anew, so a later entry with the same id replaces the
    // earlier one completely, and a missing "ImageType" gives the image type of value 0 rather
    // than the one the window started with.
    int index = element.getInt("WindowID", 0);
    if (index < 0 || static_cast<size_t>(index) >= subwindow_settings.size()) {
      throw std::out_of_range(
          formatString("SubWindows entry has WindowID %d; expected 0, 1 or 2", index));
    }
    SubWindowSettings& window = subwindow_settings[static_cast<size_t>(index)];
    window.window_index = index;
    window.image_type = static_cast<ImageType>(element.getInt("ImageType", 0));
    window.visible = element.getBool("Visible", false);
    window.camera_name = getCameraName(element);
    window.vehicle_name = element.getString("VehicleName", "");
    window.external = element.getBool("External", false);
  }
}

void SimulatorSettings::loadViewModeSetting(const SettingsJson& settings_json) {
  std::string view_mode = settings_json.getString("ViewMode", "");
  // The default follows the sim mode; "Car", like any name other than the two tested here, ends at
  // "SpringArmChase".
  if (view_mode.empty()) {
    if (simmode_name == kSimModeTypeMultirotor) {
      view_mode = "FlyWithMe";
    } else if (simmode_name == kSimModeTypeComputerVision) {
      view_mode = "Fpv";
    } else {
      view_mode = "SpringArmChase";
    }
  }
  for (const auto& [name, mode] : kViewModes) {
    if (view_mode == name) {
      initial_view_mode = static_cast<int>(mode);
      return;
    }
  }
  // Reached when no table row matched. initial_view_mode keeps the value it had, and the load goes
  // on, since a wrong first view does not stop the other groups from being read.
  error_messages.push_back("ViewMode setting is not recognized: " + view_mode);
}

void SimulatorSettings::loadSegmentationSettings(const SettingsJson& settings_json) {
  SettingsJson segmentation_json;
  if (!settings_json.getChild("SegmentationSettings", segmentation_json)) {
    return;
  }
  using InitMethod = SegmentationSettings::InitMethodType;
  using MeshNaming = SegmentationSettings::MeshNamingMethodType;

  // Lower-casing makes the value case-insensitive, unlike "ViewMode": "None" and "NONE" both
  // select None. An empty or missing value selects CommonObjectsRandomIDs, and other text throws.
  std::string init_method = toLowerCopy(segmentation_json.getString("InitMethod", ""));
  if (init_method.empty() || init_method == "commonobjectsrandomids") {
    segmentation_setting.init_method = InitMethod::CommonObjectsRandomIDs;
  } else if (init_method == "none") {
    segmentation_setting.init_method = InitMethod::None;
  } else {
    throw std::invalid_argument(
        "SegmentationSetting init_method has invalid value in settings_json " + init_method);
  }

  // The outcome depends on whether the object exists: a first load without "SegmentationSettings"
  // leaves override_existing at its in-class false, while an object that merely lacks
  // "OverrideExisting" sets it to true.
  segmentation_setting.override_existing = segmentation_json.getBool("OverrideExisting", true);

  std::string mesh_naming = toLowerCopy(segmentation_json.getString("MeshNamingMethod", ""));
  if (mesh_naming.empty() || mesh_naming == "ownername") {
    segmentation_setting.mesh_naming_method = MeshNaming::OwnerName;
  } else if (mesh_naming == "staticmeshname") {
    segmentation_setting.mesh_naming_method = MeshNaming::StaticMeshName;
  } else {
    throw std::invalid_argument(
        "SegmentationSetting MeshNamingMethod has invalid value in settings_json " + mesh_naming);
  }
}

void SimulatorSettings::loadPawnPaths(const SettingsJson& settings_json) {
  initializePawnPaths(pawn_paths);
  SettingsJson paths_json;
  if (!settings_json.getChild("PawnPaths", paths_json)) {
    return;
  }
  std::vector<std::string> names;
  paths_json.getChildNames(names);
  // The file's entries are laid over the initial ones: a name already present is replaced, a new
  // name is added, and entries the file does not mention stay.
  for (const std::string& name : names) {
    SettingsJson entry;
    paths_json.getChild(name, entry);
    pawn_paths[name] = readPawnPath(entry);
  }
}

void SimulatorSettings::loadGeneralSettings(const SettingsJson& settings_json) {
  api_server_address = settings_json.getString("LocalHostIp", "");
  api_port = settings_json.getInt("ApiServerPort", 41451);
  // Port 0, which asks the system to pick a free port, is refused as well, so api_port always
  // names a definite port once this check has passed.
  if (api_port < 1 || api_port > 65535) {
    throw std::invalid_argument(formatString(
        "ApiServerPort setting has the value %d; expected a TCP port from 1 to 65535", api_port));
  }
  // The field's present value is the fallback, so the first load without the key gives 256 and a
  // repeated one keeps the earlier budget; "EnableRpc" below works the same way. The upper limit
  // is inclusive: 1048576 passes and 1048577 throws.
  api_server_memory_budget_mib =
      settings_json.getInt("ApiServerMemoryBudgetMiB", api_server_memory_budget_mib);
  if (api_server_memory_budget_mib < 1 || api_server_memory_budget_mib > kMaxApiMemoryBudgetMib) {
    throw std::invalid_argument(formatString(
        "ApiServerMemoryBudgetMiB setting has the value %d; expected a number of MiB from 1 to %d",
        api_server_memory_budget_mib, kMaxApiMemoryBudgetMib));
  }

  is_record_ui_visible = settings_json.getBool("RecordUIVisible", true);
  engine_sound = settings_json.getBool("EngineSound", false);
  enable_rpc = settings_json.getBool("EnableRpc", enable_rpc);

  speed_unit_factor = settings_json.getFloat("SpeedUnitFactor", 1.0f);
  speed_unit_label = settings_json.getString("SpeedUnitLabel", "m\\s");

  log_messages_visible = settings_json.getBool("LogMessagesVisible", true);
  show_los_debug_lines = settings_json.getBool("ShowLosDebugLines", false);

  SettingsJson origin_json;
  if (settings_json.getChild("OriginGeopoint", origin_json)) {
    // Works on a copy of the present home point and sets it back whole, so a document giving just
    // "Altitude" raises or lowers the origin and keeps its latitude and longitude.
    GeoPoint origin = origin_geopoint.home_point();
    origin.latitude = origin_json.getDouble("Latitude", origin.latitude);
    origin.longitude = origin_json.getDouble("Longitude", origin.longitude);
    origin.altitude = origin_json.getFloat("Altitude", origin.altitude);
    origin_geopoint.setHomePoint(origin);
  }

  SettingsJson tod_json;
  // Each field falls back to its present value, so a partial object changes just the members it
  // names, and a missing object changes nothing.
  if (settings_json.getChild("TimeOfDay", tod_json)) {
    tod_setting.enabled = tod_json.getBool("Enabled", tod_setting.enabled);
    tod_setting.start_datetime = tod_json.getString("StartDateTime", tod_setting.start_datetime);
    tod_setting.celestial_clock_speed =
        tod_json.getFloat("CelestialClockSpeed", tod_setting.celestial_clock_speed);
    tod_setting.is_start_datetime_dst =
        tod_json.getBool("StartDateTimeDst", tod_setting.is_start_datetime_dst);
    tod_setting.update_interval_secs =
        tod_json.getFloat("UpdateIntervalSecs", tod_setting.update_interval_secs);
    tod_setting.move_sun = tod_json.getBool("MoveSun", tod_setting.move_sun);
  }

  SettingsJson wind_json;
  if (settings_json.getChild("Wind", wind_json)) {
    wind = readXYZ(wind_json, wind);
  }
}

void SimulatorSettings::loadRecordingSettings(const SettingsJson& settings_json) {
  // Needs the finished vehicle map, so it must run after loadVehicleSettings. It sets one scene
  // request per vehicle, which stays in force unless the document has a "Cameras" list.
  initializeRecordingRequests(vehicles, recording_setting);

  SettingsJson recording_json;
  if (!settings_json.getChild("Recording", recording_json)) {
    return;
  }
  RecordingSettings& r = recording_setting;
  r.record_on_move = recording_json.getBool("RecordOnMove", r.record_on_move);
  r.record_interval = recording_json.getFloat("RecordInterval", r.record_interval);
  r.folder = recording_json.getString("Folder", r.folder);
  r.enabled = recording_json.getBool("Enabled", r.enabled);

  SettingsJson cameras;
  if (!recording_json.getChild("Cameras", cameras)) {
    return;
  }
  // A "Cameras" list decides every request, so an empty one records no image at all.
  r.requests.clear();
  // Entries without "VehicleName" go to whichever vehicle the map iterates first, which need not
  // be the first in the file. The empty name covers a call of this reader before any vehicles were
  // loaded, when begin() could not be dereferenced.
  const std::string first_vehicle = vehicles.empty() ? "" : vehicles.begin()->first;
  for (size_t i = 0; i < cameras.elementCount(); ++i) {
    SettingsJson element;
    if (!cameras.getElement(i, element)) {
      continue;
    }
    ImageQuery request;
    request.camera_name = getCameraName(element);
    request.image_type = static_cast<ImageType>(element.getInt("ImageType", 0));
    request.compress = element.getBool("Compress", true);
    request.pixels_as_float = element.getBool("PixelsAsFloat", false);
    std::string vehicle_name = element.getString("VehicleName", first_vehicle);
    // The subscript creates a vehicle's list on its first request, so several entries for the same
    // vehicle add up in the order of the file.
    r.requests[vehicle_name].push_back(request);
  }
}

void SimulatorSettings::loadClockSettings(const SettingsJson& settings_json) {
  clock_type = settings_json.getString("ClockType", "");
  // An explicit "ClockType" is stored as given; the PX4 rule below decides the default alone.
  if (clock_type.empty()) {
    clock_type = "ScalableClock";
    if (simmode_name == kSimModeTypeMultirotor) {
      // An autopilot in the loop keeps wall time, so a PX4 vehicle forbids the stepped clock.
      clock_type = "SteppableClock";
      for (const auto& [name, vehicle] : vehicles) {
        // A PX4 vehicle with "AutoCreate" false does not count. One simple-flight vehicle next to
        // an auto-created PX4 one gives "ScalableClock", whereas ArduCopter vehicles alone leave
        // "SteppableClock". The plain comparison works because createVehicleSettings stores the
        // type in lower case.
        if (vehicle->auto_create && vehicle->vehicle_type == kVehicleTypePX4) {
          clock_type = "ScalableClock";
          break;
        }
      }
    }
  }

  clock_speed = settings_json.getFloat("ClockSpeed", 1.0f);
  // Written as a negated requirement so that NaN is refused along with infinities, 0 and negative
  // speeds; 0.5 passes.
  if (!(std::isfinite(clock_speed) && clock_speed > 0)) {
    throw std::invalid_argument(
        formatString("ClockSpeed setting has the value %g; expected a positive, finite number",
                     static_cast<double>(clock_speed)));
  }
}

// The language guarantees a single construction even when threads race on the first call. The
// fields have no lock, so a load must not overlap with readers on other threads.
SimulatorSettings& getSettings() {
  static SimulatorSettings instance;
  return instance;
}

}  // namespace qalt
