/*
 * Checks the settings that apply to the whole simulator, loaded from inline JSON documents. The
 * sim mode comes first, from the document or from a chooser callback, because view, clock, physics
 * engine and camera defaults depend on it. Keys in the document then override those defaults. Bad
 * input takes one of two paths: an unknown view mode is noted in the record's error list and
 * loading goes on, while values that cannot be used, such as a port of 0, throw.
 */
#include <cmath>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/settings/simulator_settings.h"
#include "corelib/foundation/tests/settings_test_support.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using testing_support::loadSettingsFrom;
using testing_support::parseSettings;

// One row of expectations for a document. Rows are filled by position, so a field added or moved
// here must change in each row too.
struct SimModeDefaults {
  const char* document;
  const char* simmode;
  int view_mode;
  const char* clock_type;
  const char* physics_engine;
  float follow_distance;
  float director_z;
};

class SimModeDefaultsTest : public ::testing::TestWithParam<SimModeDefaults> {};

TEST_P(SimModeDefaultsTest, FollowTheSimMode) {
  const SimModeDefaults& c = GetParam();
  auto settings = loadSettingsFrom(c.document);
  EXPECT_EQ(settings->simmode_name, c.simmode);
  EXPECT_EQ(settings->initial_view_mode, c.view_mode);
  EXPECT_EQ(settings->clock_type, c.clock_type);
  EXPECT_EQ(settings->physics_engine_name, c.physics_engine);
  EXPECT_EQ(settings->camera_director.follow_distance, c.follow_distance);
  // With no position given, the camera's x is the follow distance itself: for a car, (-8, 0, -4).
  EXPECT_EQ(settings->camera_director.position, Vec3f(c.follow_distance, 0, c.director_z));
  // NaN marks an angle that was not given. It never compares equal, even to itself, so only isnan
  // can detect it.
  EXPECT_TRUE(std::isnan(settings->camera_director.rotation.yaw));
  EXPECT_EQ(settings->clock_speed, 1.0f);
  EXPECT_TRUE(settings->is_record_ui_visible);
}

INSTANTIATE_TEST_SUITE_P(
    SimModes, SimModeDefaultsTest,
    ::testing::Values(
        // No "SimMode": the chooser of the fixture answers "Multirotor".
        SimModeDefaults{"{}", "Multirotor", 2, "SteppableClock", "FastPhysicsEngine", -3, -2},
        SimModeDefaults{R"({"SimMode": "Car"})", "Car", 4, "ScalableClock", "PhysX", -8, -4},
        SimModeDefaults{R"({"SimMode": "ComputerVision"})", "ComputerVision", 0, "ScalableClock",
                        "PhysX", -3, -2}));

TEST(TopLevelSettings, AnAutoCreatedPx4VehicleKeepsTheMultirotorOnWallTime) {
  // A multirotor normally gets the steppable clock; one PX4 vehicle that will be created switches
  // the default to the scalable one.
  auto px4 = loadSettingsFrom(
      R"({"SimMode": "Multirotor", "Vehicles": {"Drone": {"VehicleType": "PX4Multirotor"}}})");
  EXPECT_EQ(px4->clock_type, "ScalableClock");

  // With AutoCreate false the vehicle does not count, so the multirotor default stays.
  auto parked = loadSettingsFrom(R"({"SimMode": "Multirotor", "Vehicles": {"Drone": {
      "VehicleType": "PX4Multirotor", "AutoCreate": false}}})");
  EXPECT_EQ(parked->clock_type, "SteppableClock");

  // An explicit clock type wins over the default, which for a car would be "ScalableClock".
  auto given = loadSettingsFrom(R"({"SimMode": "Car", "ClockType": "SteppableClock"})");
  EXPECT_EQ(given->clock_type, "SteppableClock");
}

TEST(TopLevelSettings, NoSimModeAndNoChooserIsAnError) {
  SimulatorSettings settings;
  EXPECT_THAT(
      [&] {
        // The null chooser leaves no way to pick a mode, so loading has to stop with an error
        // instead of guessing one.
        settings.loadSettings(parseSettings("{}"), nullptr);
      },
      ThrowsMessage<std::invalid_argument>("simmode_name is not expected empty in SimModeBase"));
}

TEST(TopLevelSettings, AGivenCameraDirectorKeepsItsValuesAndFillsTheRest) {
  auto settings = loadSettingsFrom(R"({"SimMode": "Car",
      "CameraDirector": {"Y": 1.5, "Pitch": -10, "FollowDistance": -5}})");
  // X is missing and follows the given distance of -5, not the car's -8. Z is missing too and
  // takes the car's -4.
  EXPECT_EQ(settings->camera_director.position, Vec3f(-5, 1.5f, -4));
  EXPECT_EQ(settings->camera_director.follow_distance, -5);
  EXPECT_EQ(settings->camera_director.rotation.pitch, -10);
  EXPECT_TRUE(std::isnan(settings->camera_director.rotation.yaw));
}

TEST(TopLevelSettings, AnUnrecognizedViewModeIsAnErrorAndKeepsTheView) {
  auto settings = loadSettingsFrom(R"({"SimMode": "Car", "ViewMode": "fpv"})");
  // The load completes and the problem is reported as text in the record, so the caller must look
  // at error_messages to learn of it.
  EXPECT_EQ(settings->error_messages,
            std::vector<std::string>{"ViewMode setting is not recognized: fpv"});
  // The view stays at 2, not the car's 4: the mode's default is used when the key is absent, not
  // when its value is unknown.
  EXPECT_EQ(settings->initial_view_mode, 2);
}

TEST(TopLevelSettings, SegmentationGroupDefaultsAndLetterCase) {
  auto untouched = loadSettingsFrom(R"({"SimMode": "Car"})");
  EXPECT_FALSE(untouched->segmentation_setting.override_existing);

  // A group that is present but empty differs from an absent one: override_existing turns from
  // false to true.
  auto empty = loadSettingsFrom(R"({"SimMode": "Car", "SegmentationSettings": {}})");
  EXPECT_TRUE(empty->segmentation_setting.override_existing);
  EXPECT_EQ(empty->segmentation_setting.init_method,
            SegmentationSettings::InitMethodType::CommonObjectsRandomIDs);
  EXPECT_EQ(empty->segmentation_setting.mesh_naming_method,
            SegmentationSettings::MeshNamingMethodType::OwnerName);

  auto none = loadSettingsFrom(R"({"SimMode": "Car", "SegmentationSettings": {
      "InitMethod": "None", "MeshNamingMethod": "StaticMeshName", "OverrideExisting": false}})");
  EXPECT_EQ(none->segmentation_setting.init_method, SegmentationSettings::InitMethodType::None);
  EXPECT_EQ(none->segmentation_setting.mesh_naming_method,
            SegmentationSettings::MeshNamingMethodType::StaticMeshName);
  EXPECT_FALSE(none->segmentation_setting.override_existing);
}

TEST(TopLevelSettings, SubWindowsKeepDefaultsExceptTheNamedWindow) {
  // WindowID selects one of three fixed slots, so the position in the list does not matter. The
  // bare 7 is not an object and is passed over without an error.
  auto settings = loadSettingsFrom(R"({"SimMode": "Car", "SubWindows": [
      {"WindowID": 1}, 7, {"WindowID": 2, "ImageType": 7, "Visible": true, "CameraID": 2,
       "VehicleName": "Car1", "External": true}]})");
  const auto& windows = settings->subwindow_settings;
  ASSERT_EQ(windows.size(), 3u);
  // No entry names window 0, so it keeps its initial image type and its empty camera name.
  EXPECT_EQ(windows[0].image_type, ImageType::DepthVis);
  EXPECT_EQ(windows[0].camera_name, "");
  EXPECT_EQ(windows[1].window_index, 1);
  EXPECT_EQ(windows[1].image_type, ImageType::Scene);
  EXPECT_FALSE(windows[1].visible);
  // An entry that names a window but gives no camera sets it to "0", unlike the empty name of an
  // untouched window.
  EXPECT_EQ(windows[1].camera_name, "0");
  EXPECT_EQ(windows[1].vehicle_name, "");
  EXPECT_EQ(windows[2].image_type, ImageType::Infrared);
  EXPECT_TRUE(windows[2].visible);
  // The numeric CameraID 2 is stored as the string "2", since cameras are identified by name.
  EXPECT_EQ(windows[2].camera_name, "2");
  EXPECT_EQ(windows[2].vehicle_name, "Car1");
  EXPECT_TRUE(windows[2].external);
}

TEST(TopLevelSettings, SubWindowIdOutsideTheThreeWindowsIsOutOfRange) {
  // The two values sit just outside the valid slots 0 to 2, one at each end.
  for (const char* id : {"3", "-1"}) {
    EXPECT_THAT(
        [&] {
          loadSettingsFrom(std::string(R"({"SimMode": "Car", "SubWindows": [{"WindowID": )") + id +
                           "}]}");
        },
        ThrowsMessage<std::out_of_range>(HasSubstr(std::string("WindowID ") + id)));
  }
}

TEST(TopLevelSettings, RecordingRequestsGoToTheFirstVehicleUnlessNamed) {
  // "B" is written before "A" in the document, which separates document order from name order in
  // the checks below.
  const char* vehicles = R"("Vehicles": {"B": {"VehicleType": "SimpleFlight"},
                                         "A": {"VehicleType": "SimpleFlight"}})";
  auto defaults = loadSettingsFrom(std::string(R"({"SimMode": "Multirotor", )") + vehicles +
                                   R"(, "Recording": {"RecordInterval": 0.5}})");
  // Without a camera list each vehicle gets one default request: an uncompressed-to-float setting
  // of false and compression on, for the scene image.
  ASSERT_EQ(defaults->recording_setting.requests.size(), 2u);
  for (const auto& [name, requests] : defaults->recording_setting.requests) {
    ASSERT_EQ(requests.size(), 1u) << name;
    EXPECT_EQ(requests[0].camera_name, "");
    EXPECT_EQ(requests[0].image_type, ImageType::Scene);
    EXPECT_TRUE(requests[0].compress);
    EXPECT_FALSE(requests[0].pixels_as_float);
  }
  EXPECT_EQ(defaults->recording_setting.record_interval, 0.5f);

  // The first camera names no vehicle and so goes to "A". The second names "Ghost", which is not
  // among the vehicles, and its request is still kept under that name.
  auto listed = loadSettingsFrom(std::string(R"({"SimMode": "Multirotor", )") + vehicles + R"(,
      "Recording": {"Enabled": true, "Cameras": [
          {"CameraName": "front", "ImageType": 3, "PixelsAsFloat": true, "Compress": false},
          {"CameraID": 1, "VehicleName": "Ghost"}]}})");
  const auto& requests = listed->recording_setting.requests;
  EXPECT_TRUE(listed->recording_setting.enabled);
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(requests.at("A").size(), 1u);  // "A" comes first by name
  EXPECT_EQ(requests.at("A")[0].camera_name, "front");
  EXPECT_EQ(requests.at("A")[0].image_type, ImageType::DepthVis);
  EXPECT_TRUE(requests.at("A")[0].pixels_as_float);
  EXPECT_FALSE(requests.at("A")[0].compress);
  EXPECT_EQ(requests.at("Ghost")[0].camera_name, "1");
  // A camera list replaces the per-vehicle defaults, so a vehicle that receives no listed camera
  // has no entry at all.
  EXPECT_EQ(requests.count("B"), 0u);

  // An empty list means no requests, whereas a missing list means the defaults.
  auto none = loadSettingsFrom(R"({"SimMode": "Car", "Recording": {"Cameras": []}})");
  EXPECT_TRUE(none->recording_setting.requests.empty());
}

TEST(TopLevelSettings, OriginWithOnlyLatitudeKeepsTheRestAndRecomputesDerivedValues) {
  auto settings = loadSettingsFrom(R"({"SimMode": "Car", "OriginGeopoint": {"Latitude": 30}})");
  const GeoOrigin& origin = settings->origin_geopoint;
  EXPECT_EQ(origin.home_point().latitude, 30.0);
  EXPECT_EQ(origin.home_point().longitude, -122.140165);
  EXPECT_EQ(origin.home_point().altitude, 122.0f);
  // The sine of 30 degrees is 0.5. Cached values left over from the default latitude would fail
  // here, so they must be recomputed when the home point changes.
  EXPECT_NEAR(origin.sin_lat(), 0.5, 1e-12);
  EXPECT_NEAR(origin.lat_rad(), 30 * 0.017453292519943295, 1e-12);
}

TEST(TopLevelSettings, GeneralKeysReadTheirValuesAndDefaults) {
  auto defaults = loadSettingsFrom(R"({"SimMode": "Car"})");
  EXPECT_EQ(defaults->api_port, 41451);
  EXPECT_EQ(defaults->api_server_memory_budget_mib, 256);
  EXPECT_EQ(defaults->api_server_address, "");
  // The escaped literal is three characters long: m, one backslash, s.
  EXPECT_EQ(defaults->speed_unit_label, "m\\s");
  EXPECT_TRUE(defaults->enable_rpc);
  EXPECT_EQ(defaults->wind, Vec3f::Zero());

  // Each group is given only in part where possible: Wind has just Y, so X and Z stay 0, and
  // TimeOfDay omits its update interval, which stays at 60 seconds.
  auto given = loadSettingsFrom(R"({"SimMode": "Car", "ApiServerPort": 41452.9,
      "LocalHostIp": "0.0.0.0", "EnableRpc": false, "EngineSound": true, "RecordUIVisible": false,
      "SpeedUnitFactor": 3.6, "SpeedUnitLabel": "km/h", "LogMessagesVisible": false,
      "ShowLosDebugLines": true, "Default Environment": "Blocks", "Wind": {"Y": 2},
      "TimeOfDay": {"Enabled": true, "StartDateTime": "2020-01-01 12:00:00", "MoveSun": false},
      "ClockSpeed": 2.5, "ApiServerMemoryBudgetMiB": 64})");
  EXPECT_EQ(given->api_port, 41452);  // truncated toward zero
  EXPECT_EQ(given->api_server_memory_budget_mib, 64);
  EXPECT_EQ(given->api_server_address, "0.0.0.0");
  EXPECT_FALSE(given->enable_rpc);
  EXPECT_TRUE(given->engine_sound);
  EXPECT_FALSE(given->is_record_ui_visible);
  EXPECT_FLOAT_EQ(given->speed_unit_factor, 3.6f);
  EXPECT_EQ(given->speed_unit_label, "km/h");
  EXPECT_FALSE(given->log_messages_visible);
  EXPECT_TRUE(given->show_los_debug_lines);
  // This key contains a space and feeds level_name.
  EXPECT_EQ(given->level_name, "Blocks");
  EXPECT_EQ(given->wind, Vec3f(0, 2, 0));
  EXPECT_TRUE(given->tod_setting.enabled);
  EXPECT_EQ(given->tod_setting.start_datetime, "2020-01-01 12:00:00");
  EXPECT_FALSE(given->tod_setting.move_sun);
  EXPECT_EQ(given->tod_setting.update_interval_secs, 60.0f);
  EXPECT_EQ(given->clock_speed, 2.5f);
}

// Values no port or clock can use are refused where the file can still be named.
struct RefusedValue {
  const char* document;
  const char* message;
};

class RefusedValueTest : public ::testing::TestWithParam<RefusedValue> {};

TEST_P(RefusedValueTest, IsAnInvalidArgument) {
  EXPECT_THAT(
      [&] {
        loadSettingsFrom(GetParam().document);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr(GetParam().message)));
}

// The rows probe the edges of each range. A JSON false converts to the number 0, so it gets the
// same message as 0, and 65536 is one above the largest port. 1e39 is finite as a double but
// exceeds the float maximum of about 3.4e38, so it counts as not finite.
INSTANTIATE_TEST_SUITE_P(
    Domains, RefusedValueTest,
    ::testing::Values(
        RefusedValue{R"({"ApiServerPort": 0})", "ApiServerPort setting has the value 0"},
        RefusedValue{R"({"ApiServerPort": false})", "ApiServerPort setting has the value 0"},
        RefusedValue{R"({"ApiServerPort": 65536})", "ApiServerPort setting has the value 65536"},
        RefusedValue{R"({"ApiServerPort": -80})", "expected a TCP port from 1 to 65535"},
        RefusedValue{R"({"ApiServerMemoryBudgetMiB": 0})",
                     "ApiServerMemoryBudgetMiB setting has the value 0; expected a number of MiB "
                     "from 1 to 1048576"},
        RefusedValue{R"({"ApiServerMemoryBudgetMiB": 2000000})",
                     "ApiServerMemoryBudgetMiB setting has the value 2000000"},
        RefusedValue{R"({"ClockSpeed": 0})", "ClockSpeed setting has the value 0"},
        RefusedValue{R"({"ClockSpeed": -1})", "ClockSpeed setting has the value -1"},
        RefusedValue{R"({"ClockSpeed": 1e39})", "expected a positive, finite number"}));

TEST(TopLevelSettings, ARepeatedLoadGivesTheSameRecord) {
  SimulatorSettings settings;
  // The document leaves something in each collection checked below, including one error from the
  // unknown view mode, so anything not reset between loads would show up as a larger count.
  SettingsJson doc = parseSettings(R"({"SimMode": "Car", "ViewMode": "Bogus",
      "PawnPaths": {"Mine": {"PawnBP": "x"}}, "Vehicles": {"C": {"VehicleType": "PhysXCar"}}})");
  settings.loadSettings(doc, nullptr);
  settings.loadSettings(doc, nullptr);
  // One message after two loads shows that the list is reset; appending would give two.
  EXPECT_EQ(settings.error_messages.size(), 1u);
  // "Mine" is the only path in the document; the other four are supplied by the load.
  EXPECT_EQ(settings.pawn_paths.size(), 5u);
  EXPECT_EQ(settings.vehicles.size(), 1u);
  EXPECT_EQ(settings.sensor_defaults.size(), 1u);
}

}  // namespace
}  // namespace qalt
