// Malformed settings end the load with the error text of the reader that met them, never with a
// crash; version and view-mode problems are collected for the user instead.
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
using Json = SettingsJson::Json;

// One row of either table below. The name becomes the last part of the test's name, so it must be
// unique within its suite and hold letters, digits or underscores. The message is matched in two
// ways: WrongJsonType looks for it as a substring, while UnknownEnumerationText wants the whole
// text to be equal.
struct BadInputCase {
  const char* name;
  const char* document;
  const char* message;
};

class WrongJsonType : public ::testing::TestWithParam<BadInputCase> {};

// ThrowsMessage needs something it can call, so the load sits in a lambda and runs inside the
// matcher. An exception that is not a Json::type_error fails the case even when its text would
// match. The substring leaves out the library's prefix with the error number in most rows.
TEST_P(WrongJsonType, RaisesTheLibrarysTypeError) {
  EXPECT_THAT(
      [&] {
        loadSettingsFrom(GetParam().document);
      },
      ThrowsMessage<Json::type_error>(HasSubstr(GetParam().message)));
}

// The rows show that a present value of the wrong type is an error and does not fall back to the
// default. No text is converted, so "41451" is not a port, and 1 does not stand for true. A null
// counts as present: "X": null raises an error where a missing X would not. The last two rows give
// an object where a list is walked by index, which raises error 305 at the first numeric access.
INSTANTIATE_TEST_SUITE_P(
    Settings, WrongJsonType,
    ::testing::Values(
        BadInputCase{"SimMode", R"({"SimMode": 1})", "type must be string, but is number"},
        BadInputCase{"PhysicsEngineName", R"({"PhysicsEngineName": true})",
                     "type must be string, but is boolean"},
        BadInputCase{"ViewMode", R"({"ViewMode": []})", "type must be string, but is array"},
        BadInputCase{"ApiServerPort", R"({"ApiServerPort": "41451"})",
                     "type must be number, but is string"},
        BadInputCase{"EnableRpc", R"({"EnableRpc": "yes"})", "type must be boolean, but is string"},
        BadInputCase{"RecordUIVisible", R"({"RecordUIVisible": 1})",
                     "type must be boolean, but is number"},
        BadInputCase{"ClockSpeed", R"({"ClockSpeed": "2"})", "type must be number, but is string"},
        BadInputCase{"ClockType", R"({"ClockType": 1})", "type must be string, but is number"},
        BadInputCase{"Latitude", R"({"OriginGeopoint": {"Latitude": "47"}})",
                     "type must be number, but is string"},
        BadInputCase{"TimeOfDay", R"({"TimeOfDay": {"StartDateTime": 0}})",
                     "type must be string, but is number"},
        BadInputCase{"VehicleType", R"({"Vehicles": {"A": {"VehicleType": 5}}})",
                     "type must be string, but is number"},
        BadInputCase{"AutoCreate", R"({"Vehicles": {"A": {"AutoCreate": "false"}}})",
                     "type must be boolean, but is string"},
        BadInputCase{"VehicleX", R"({"Vehicles": {"A": {"X": null}}})",
                     "type must be number, but is null"},
        BadInputCase{"UdpPort",
                     R"({"Vehicles": {"A": {"VehicleType": "PX4Multirotor", "UdpPort": "1"}}})",
                     "type must be number, but is string"},
        BadInputCase{"RemoteControlID", R"({"Vehicles": {"A": {"RC": {"RemoteControlID": "0"}}}})",
                     "type must be number, but is string"},
        BadInputCase{"Width", R"({"CameraDefaults": {"CaptureSettings": [{"Width": "1"}]}})",
                     "type must be number, but is string"},
        BadInputCase{"Visible", R"({"SubWindows": [{"Visible": 1}]})",
                     "type must be boolean, but is number"},
        BadInputCase{"Folder", R"({"Recording": {"Folder": 1}})",
                     "type must be string, but is number"},
        BadInputCase{"OverrideExisting", R"({"SegmentationSettings": {"OverrideExisting": "1"}})",
                     "type must be boolean, but is string"},
        BadInputCase{"SubWindowsAsObject", R"({"SubWindows": {"A": 1}})",
                     "[json.exception.type_error.305] cannot use operator[] with a numeric "
                     "argument with object"},
        BadInputCase{"RecordingCamerasAsObject", R"({"Recording": {"Cameras": {"A": 1}}})",
                     "cannot use operator[] with a numeric argument with object"}),
    [](const ::testing::TestParamInfo<BadInputCase>& info) {
      // Without this generator the cases would be numbered. With it, a failing row shows as
      // Settings/WrongJsonType.RaisesTheLibrarysTypeError/SimMode.
      return info.param.name;
    });

class UnknownEnumerationText : public ::testing::TestWithParam<BadInputCase> {};

// These values have the JSON type the reader wants but no meaning to it, so the error is the
// standard invalid_argument and not one of the library's. The plain string given to ThrowsMessage
// is compared for equality, so a change of wording in the loader breaks these rows.
TEST_P(UnknownEnumerationText, IsAnInvalidArgumentNamingTheValue) {
  EXPECT_THAT(
      [&] {
        loadSettingsFrom(GetParam().document);
      },
      ThrowsMessage<std::invalid_argument>(GetParam().message));
}

// The segmentation and projection texts appear lower-cased in their errors: "ByTag" is reported as
// bytag and "Fish" as fish. The SimMode error keeps the spelling of the document, Boat. The sensor
// type is a number, and its error does not repeat the 9.
INSTANTIATE_TEST_SUITE_P(
    Settings, UnknownEnumerationText,
    ::testing::Values(
        BadInputCase{"InitMethod", R"({"SegmentationSettings": {"InitMethod": "Random"}})",
                     "SegmentationSetting init_method has invalid value in settings_json random"},
        BadInputCase{"MeshNamingMethod",
                     R"({"SegmentationSettings": {"MeshNamingMethod": "ByTag"}})",
                     "SegmentationSetting MeshNamingMethod has invalid value in settings_json "
                     "bytag"},
        BadInputCase{"ProjectionMode",
                     R"({"CameraDefaults": {"CaptureSettings": [{"ProjectionMode": "Fish"}]}})",
                     "CaptureSettings projection_mode has invalid value in settings_json fish"},
        BadInputCase{"SensorType", R"({"DefaultSensors": {"x": {"SensorType": 9}}})",
                     "Unexpected sensor type"},
        BadInputCase{"SimMode", R"({"SimMode": "Boat"})",
                     "Unknown SimMode: Boat, failed to set default vehicle settings"}),
    [](const ::testing::TestParamInfo<BadInputCase>& info) {
      return info.param.name;
    });

TEST(BadSettingsInput, TextThatIsNotJsonRaisesTheLibrarysParseError) {
  // An unquoted key, a trailing comma, a bare word and an object cut off after its brace all end
  // in the same error number, 101. Each text gets a new SettingsJson, so no state of an earlier
  // failure carries over.
  for (const char* text : {"{SimMode: Car}", R"({"SimMode": "Car",})", "not json", "{"}) {
    SettingsJson settings_json;
    EXPECT_THAT(
        [&] {
          settings_json.loadJsonString(text);
        },
        ThrowsMessage<Json::parse_error>(HasSubstr("[json.exception.parse_error.101]")))
        << text;
  }
}

TEST(BadSettingsInput, AnUnknownViewModeIsCollectedAndLoadingGoesOn) {
  auto settings = loadSettingsFrom(R"({"SimMode": "Car", "ViewMode": "Chase", "ClockSpeed": 3})");
  // Comparing the whole vector also proves that nothing else was collected along the way.
  EXPECT_EQ(settings->error_messages,
            std::vector<std::string>{"ViewMode setting is not recognized: Chase"});
  EXPECT_EQ(settings->clock_speed, 3.0f);  // read after the view mode
}

// The loader fills the caller's record in place and does not roll back. Vehicles is read before
// Recording, so the rover is already stored when the numeric Folder raises the error. A caller
// that catches the exception holds a partly filled record.
TEST(BadSettingsInput, GroupsReadBeforeAFailureStayInTheRecord) {
  SimulatorSettings settings;
  EXPECT_THROW(settings.loadSettings(testing_support::parseSettings(R"({"SimMode": "Car",
          "Vehicles": {"Rover": {"VehicleType": "ArduRover"}}, "Recording": {"Folder": 1}})"),
                                     nullptr),
               Json::type_error);
  EXPECT_EQ(settings.simmode_name, "Car");
  EXPECT_EQ(settings.vehicles.count("Rover"), 1u);
}

// A document nested level upon level under a key the loader reads; each level is an object or
// an array as the case asks.
std::string nestedUnder(const std::string& key, int levels, bool arrays) {
  // The text opens the document's own object, then the asked number of levels around a single 1.
  // For key "A" and two levels, arrays give {"A": [[1]]} and objects give {"A": {"a": {"a": 1}}}.
  std::string text = "{\"" + key + "\": ";
  for (int i = 0; i < levels; ++i) {
    text += arrays ? "[" : "{\"a\": ";
  }
  text += "1";
  // One closing character per opened level; the document's own brace follows in the return.
  text.append(levels, arrays ? ']' : '}');
  return text + "}";
}

// The limit of 256 counts the document's own object. With 255 levels below it the depth is exactly
// 256 and loads; with 256 levels it is 257 and is refused. Arrays and objects count alike. The
// rows with 200000 levels show that the refusal comes before recursion can exhaust the stack.
TEST(BadSettingsInput, DeepNestingIsRefusedAtParseTimeNotByAStackOverflow) {
  struct Case {
    const char* key;
    int levels;  // below the document's own object
    bool arrays;
    bool refused;
  };
  for (const Case& c :
       {Case{"Vehicles", 254, false, false}, Case{"Vehicles", 255, true, false},
        Case{"Vehicles", 256, false, true}, Case{"DefaultSensors", 256, true, true},
        Case{"Vehicles", 200000, false, true}, Case{"SubWindows", 200000, true, true}}) {
    std::string text = nestedUnder(c.key, c.levels, c.arrays);
    SettingsJson settings_json;
    if (c.refused) {
      EXPECT_THAT(
          [&] {
            settings_json.loadJsonString(text);
          },
          ThrowsMessage<std::invalid_argument>(HasSubstr("nested deeper than 256 levels")))
          << c.key << " " << c.levels;
      // A refused text must not leave the reader marked as loaded.
      EXPECT_FALSE(settings_json.isLoadSuccess());
    } else {
      settings_json.loadJsonString(text);
      EXPECT_TRUE(settings_json.isLoadSuccess()) << c.key << " " << c.levels;
    }
  }
}

}  // namespace
}  // namespace qalt
