/*
 * Checks which sensors a loaded settings record holds, both as defaults and per vehicle. The sim
 * mode supplies built-in defaults unless the document lists its own, and a vehicle then takes over
 * the defaults whose kind it does not mention. Inherited records are shared pointers to the same
 * object, so several tests compare identity and not content.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/tests/settings_test_support.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using testing_support::loadSettingsFrom;
using Json = SettingsJson::Json;

// Returns the names in the map's own order. The expected lists depend on that order being
// bytewise, which puts "MyImu" before "barometer" because capitals sort first.
std::vector<std::string> namesOf(const SensorSettingsMap& sensors) {
  std::vector<std::string> names;
  for (const auto& [name, record] : sensors) {
    names.push_back(name);
  }
  return names;
}

TEST(SensorSettings, BuiltInDefaultsFollowTheSimMode) {
  auto multirotor = loadSettingsFrom(R"({"SimMode": "Multirotor"})");
  EXPECT_THAT(namesOf(multirotor->sensor_defaults),
              ElementsAre("barometer", "gps", "imu", "magnetometer"));
  for (const auto& [name, record] : multirotor->sensor_defaults) {
    EXPECT_TRUE(record->enabled) << name;
    EXPECT_EQ(record->sensor_name, name);
    // A built-in default has no entry in the document behind it, so its settings stay null.
    EXPECT_TRUE(record->settings.document().is_null()) << name;
  }
  EXPECT_EQ(multirotor->sensor_defaults.at("imu")->sensor_type, SensorKind::Imu);
  EXPECT_EQ(multirotor->sensor_defaults.at("barometer")->sensor_type, SensorKind::Barometer);

  EXPECT_THAT(namesOf(loadSettingsFrom(R"({"SimMode": "Car"})")->sensor_defaults),
              ElementsAre("gps"));
  EXPECT_TRUE(loadSettingsFrom(R"({"SimMode": "ComputerVision"})")->sensor_defaults.empty());
  // With no sim mode the fixture's chooser picks "Multirotor", which would bring four sensors. An
  // empty object yields none, so a listed group replaces the built-in set and does not add to it.
  EXPECT_TRUE(loadSettingsFrom(R"({"DefaultSensors": {}})")->sensor_defaults.empty());
}

TEST(SensorSettings, ListedEntriesKeepTheirObjectAndDefaultToDisabled) {
  auto settings = loadSettingsFrom(R"({"DefaultSensors": {
      "lidar1": {"SensorType": 6, "Enabled": true, "Range": 50},
      "dist": {"SensorType": 5}}})");
  const SensorSettings& lidar = *settings->sensor_defaults.at("lidar1");
  EXPECT_EQ(lidar.sensor_type, SensorKind::Lidar);
  EXPECT_TRUE(lidar.enabled);
  // The whole entry stays with the record, so keys that belong to one kind can still be read
  // later.
  EXPECT_EQ(lidar.settings.getFloat("Range", 0), 50);
  EXPECT_FALSE(settings->sensor_defaults.at("dist")->enabled);
}

TEST(SensorSettings, AVehicleInheritsEveryDefaultKindItDoesNotMention) {
  auto settings = loadSettingsFrom(R"({"SimMode": "Multirotor", "Vehicles": {
      "Drone": {"Sensors": {"MyImu": {"SensorType": 2, "Enabled": true}}},
      "NoImu": {"Sensors": {"imu": {"SensorType": 2, "Enabled": false}}},
      "Plain": {}}})");
  const SensorSettingsMap& defaults = settings->sensor_defaults;

  const SensorSettingsMap& drone = settings->vehicles.at("Drone")->sensors;
  // Inheritance goes by kind, not name: "MyImu" has type 2, the IMU kind, so the default "imu" is
  // not added beside it.
  EXPECT_THAT(namesOf(drone), ElementsAre("MyImu", "barometer", "gps", "magnetometer"));
  for (const char* name : {"barometer", "gps", "magnetometer"}) {
    EXPECT_EQ(drone.at(name), defaults.at(name)) << name;  // shared, not copied
  }

  // A disabled IMU still mentions the kind, so no IMU is built.
  const SensorSettingsMap& no_imu = settings->vehicles.at("NoImu")->sensors;
  EXPECT_FALSE(no_imu.at("imu")->enabled);
  EXPECT_NE(no_imu.at("imu"), defaults.at("imu"));

  EXPECT_EQ(settings->vehicles.at("Plain")->sensors, defaults);
  // Two vehicles that inherit a default share one record.
  EXPECT_EQ(settings->vehicles.at("Plain")->sensors.at("gps"), drone.at("gps"));
}

TEST(SensorSettings, AListedSensorNamedLikeAnUnmentionedDefaultKindIsReplacedByIt) {
  // The entry is called "gps" but has the IMU type, so the GPS kind counts as unmentioned. Its
  // default is then stored under the name "gps" and displaces the listed entry.
  auto settings = loadSettingsFrom(R"({"SimMode": "Multirotor", "Vehicles": {
      "Drone": {"Sensors": {"gps": {"SensorType": 2, "Enabled": true}}}}})");
  const SensorSettingsMap& sensors = settings->vehicles.at("Drone")->sensors;
  EXPECT_EQ(sensors.at("gps")->sensor_type, SensorKind::Gps);
  EXPECT_EQ(sensors.at("gps"), settings->sensor_defaults.at("gps"));
}

TEST(SensorSettings, EntriesWithoutAValidTypeAreRefused) {
  // Covers an entry that is no object, one without a type, and numbers outside the kinds: 7 is
  // just past the lidar's 6.
  for (const char* entry :
       {"5", R"({"Enabled": true})", R"({"SensorType": 7})", R"({"SensorType": 0})"}) {
    EXPECT_THAT(
        [&] {
          loadSettingsFrom(std::string(R"({"DefaultSensors": {"s": )") + entry + "}}");
        },
        ThrowsMessage<std::invalid_argument>("Unexpected sensor type"))
        << entry;
  }
  EXPECT_THAT(
      [] {
        loadSettingsFrom(R"({"DefaultSensors": {"s": {"SensorType": "2"}}})");
      },
      ThrowsMessage<Json::type_error>(HasSubstr("type must be number, but is string")));
  EXPECT_THAT(
      [] {
        // An array has no keys, so the error arises when the loop asks its first element for one.
        // An empty array has no element to ask, and loads as no sensors.
        loadSettingsFrom(R"({"DefaultSensors": [{"SensorType": 2}]})");
      },
      ThrowsMessage<Json::invalid_iterator>(
          HasSubstr("cannot use key() for non-object iterators")));
  EXPECT_TRUE(loadSettingsFrom(R"({"DefaultSensors": []})")->sensor_defaults.empty());
}

}  // namespace
}  // namespace qalt
