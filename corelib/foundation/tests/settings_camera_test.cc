/*
 * Checks how JSON camera entries become CameraSettings, and what an entry takes over from the
 * record it is based on. Most cases go through cameraFrom, which lays one entry over a base. Those
 * about inheritance between groups load a whole document, so that CameraDefaults reaches the
 * cameras of a vehicle. Two rules run through the cases: pose components are inherited one by one,
 * while capture, noise and gimbal records are replaced as a whole. NaN marks a value that was not
 * given, so it is tested with isnan, because NaN compares unequal even to itself.
 */
#include <cmath>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/settings/camera_settings.h"
#include "corelib/foundation/tests/settings_test_support.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using testing_support::loadSettingsFrom;
using testing_support::parseSettings;
using Json = SettingsJson::Json;

// Without a base the entry is laid over the built-in defaults. The base is taken by const
// reference, so a test can go on using it after deriving a second camera from it.
CameraSettings cameraFrom(const std::string& entry, const CameraSettings& base = CameraSettings()) {
  return createCameraSettings(parseSettings(entry), base);
}

// The keys run from -1 to 9, which makes eleven. Lookup with at() throws on a missing key, so the
// loop together with the size check proves that exactly these keys are present.
TEST(CameraSettings, DefaultsHoldElevenRecordsOfEachKind) {
  CameraSettings camera;
  ASSERT_EQ(camera.capture_settings.size(), 11u);
  ASSERT_EQ(camera.noise_settings.size(), 11u);
  for (int key = -1; key <= 9; ++key) {
    const CaptureSettings& capture = camera.capture_settings.at(key);
    EXPECT_EQ(capture.width, 256);
    EXPECT_EQ(capture.height, 144);
    EXPECT_EQ(capture.image_type, 0);
    EXPECT_EQ(capture.auto_exposure_method, -1);
    EXPECT_TRUE(std::isnan(capture.fov_degrees));
    // Both sides are booleans: the gamma must be NaN for each key except 0, whose value is checked
    // after the loop.
    EXPECT_EQ(std::isnan(capture.target_gamma), key != 0) << key;
    EXPECT_FALSE(camera.noise_settings.at(key).enabled);
  }
  EXPECT_EQ(camera.capture_settings.at(0).target_gamma, 1.4f);
  EXPECT_TRUE(camera.pixel_format_overrides.empty());
  EXPECT_TRUE(std::isnan(camera.position.x()));
  EXPECT_EQ(camera.gimbal.stabilization, 0);
}

// The defaults set image type 0 to 1280 x 720. The front camera has an element for the same type
// that gives just the field of view, so the new record starts from the built-in 256 x 144 and the
// 1280 is lost. To keep a size from CameraDefaults, a camera's element must repeat it.
TEST(CameraSettings, ACameraElementReplacesTheWholeInheritedRecordOfItsKind) {
  auto settings = loadSettingsFrom(R"({"SimMode": "Multirotor",
      "CameraDefaults": {"CaptureSettings": [{"ImageType": 0, "Width": 1280, "Height": 720}]},
      "Vehicles": {"Drone": {"VehicleType": "SimpleFlight", "Cameras": {
          "front": {"CaptureSettings": [{"ImageType": 0, "FOV_Degrees": 90}]}}}}})");
  EXPECT_EQ(settings->camera_defaults.capture_settings.at(0).width, 1280);
  const CaptureSettings& scene =
      settings->vehicles.at("Drone")->cameras.at("front").capture_settings.at(0);
  EXPECT_EQ(scene.width, 256);
  EXPECT_EQ(scene.height, 144);
  EXPECT_EQ(scene.fov_degrees, 90);
  EXPECT_EQ(scene.target_gamma, 1.4f);
}

// Pose works the other way round from the capture records: giving Yaw alone changes the yaw and
// leaves the position, pitch and roll of the base.
TEST(CameraSettings, AbsentPoseComponentsKeepTheBase) {
  CameraSettings base = cameraFrom(R"({"X": 1, "Y": 2, "Z": 3, "Pitch": 4, "Roll": 5})");
  CameraSettings camera = cameraFrom(R"({"Yaw": 30})", base);
  EXPECT_EQ(camera.position, Vec3f(1, 2, 3));
  EXPECT_EQ(camera.rotation.yaw, 30);
  EXPECT_EQ(camera.rotation.pitch, 4);
  EXPECT_EQ(camera.rotation.roll, 5);
}

// Four elements, four outcomes. The first has no ImageType and lands on type 0. The second
// replaces type 5. The third names type 42, which is not among the defaults, and adds a record, so
// 11 become 12. The string at the end is passed over without an error.
TEST(CameraSettings, CaptureElementsReadTheirKindAndGamma) {
  CameraSettings camera = cameraFrom(R"({"CaptureSettings": [
      {"Width": 640, "AutoExposureSpeed": 100, "MotionBlurAmount": 0},
      {"ImageType": 5, "OrthoWidth": 20, "ProjectionMode": "OrthoGraphic"},
      {"ImageType": 42},
      "skipped"]})");
  const CaptureSettings& scene = camera.capture_settings.at(0);
  EXPECT_EQ(scene.width, 640);
  EXPECT_EQ(scene.auto_exposure_speed, 100);
  EXPECT_EQ(scene.motion_blur_amount, 0);
  // The gamma of 1.4 comes with image type 0, not with the element. The element for type 5 gives
  // none either and stays at NaN.
  EXPECT_EQ(scene.target_gamma, 1.4f);
  const CaptureSettings& segmentation = camera.capture_settings.at(5);
  EXPECT_EQ(segmentation.image_type, 5);
  EXPECT_TRUE(std::isnan(segmentation.target_gamma));
  EXPECT_EQ(segmentation.projection_mode, 1);
  EXPECT_EQ(segmentation.ortho_width, 20);
  EXPECT_EQ(camera.capture_settings.count(42), 1u);  // added, nothing removed
  EXPECT_EQ(camera.capture_settings.size(), 12u);
}

// The text is lower-cased before it is compared, so "OrthoGraphic" above and "Perspective" here
// match in spite of their capitals, and the error shows fisheye instead of the document's
// spelling.
TEST(CameraSettings, AnUnknownProjectionModeNamesTheLowerCasedValue) {
  EXPECT_THAT(
      [] {
        cameraFrom(R"({"CaptureSettings": [{"ProjectionMode": "Fisheye"}]})");
      },
      ThrowsMessage<std::invalid_argument>(
          "CaptureSettings projection_mode has invalid value in settings_json fisheye"));
  EXPECT_EQ(cameraFrom(R"({"CaptureSettings": [{"ProjectionMode": "Perspective"}]})")
                .capture_settings.at(0)
                .projection_mode,
            0);
}

// The second element gives just RandSpeed, so Enabled falls back to false and RandSize from 7 to
// its default of 500. The last check makes sure that deriving a camera did not write into the
// base.
TEST(CameraSettings, NoiseElementsReplaceTheirKind) {
  CameraSettings base =
      cameraFrom(R"({"NoiseSettings": [{"ImageType": 1, "Enabled": true, "RandSize": 7}]})");
  CameraSettings camera =
      cameraFrom(R"({"NoiseSettings": [{"ImageType": 1, "RandSpeed": 3}]})", base);
  const NoiseSettings& noise = camera.noise_settings.at(1);
  EXPECT_FALSE(noise.enabled);
  EXPECT_EQ(noise.rand_size, 500);
  EXPECT_EQ(noise.rand_speed, 3);
  EXPECT_FLOAT_EQ(noise.horz_distortion_strength, 0.002f);
  EXPECT_TRUE(base.noise_settings.at(1).enabled);
}

// A Gimbal object, however small, starts from a new record: the pitch of -30 turns into NaN when
// just Stabilization is given. An entry without the key keeps the whole gimbal of its base.
TEST(CameraSettings, APresentGimbalIsNotInherited) {
  CameraSettings base = cameraFrom(R"({"Gimbal": {"Stabilization": 0.5, "Pitch": -30}})");
  EXPECT_EQ(base.gimbal.rotation.pitch, -30);
  CameraSettings camera = cameraFrom(R"({"Gimbal": {"Stabilization": 1}})", base);
  EXPECT_EQ(camera.gimbal.stabilization, 1);
  EXPECT_TRUE(std::isnan(camera.gimbal.rotation.pitch));
  EXPECT_EQ(cameraFrom("{}", base).gimbal.rotation.pitch, -30);
}

// The overrides are empty until an UnrealEngine object is present; then they are filled with ten
// entries of 0 before the list is applied. Key -1 is left out, unlike in the capture settings. An
// element without ImageType goes to key 0, which is why 2 is expected there.
TEST(CameraSettings, UnrealEngineResetsPixelFormatsBeforeItsOverrides) {
  CameraSettings base = cameraFrom(R"({"UnrealEngine": {"PixelFormatOverride": [
      {"ImageType": 3, "PixelFormat": 12}, {"PixelFormat": 2}]}})");
  EXPECT_EQ(base.pixel_format_overrides.size(), 10u);
  EXPECT_EQ(base.pixel_format_overrides.count(-1), 0u);
  EXPECT_EQ(base.pixel_format_overrides.at(3), 12);
  EXPECT_EQ(base.pixel_format_overrides.at(0), 2);

  EXPECT_EQ(cameraFrom("{}", base).pixel_format_overrides.at(3), 12);  // inherited
  // An empty UnrealEngine object is not the same as a missing one: it wipes the inherited 12 back
  // to 0.
  CameraSettings reset = cameraFrom(R"({"UnrealEngine": {}})", base);
  for (const auto& [kind, format] : reset.pixel_format_overrides) {
    EXPECT_EQ(format, 0) << kind;
  }

  // An override for a kind outside the filled entries is an error, whereas a capture element of an
  // unknown type adds a record.
  EXPECT_THAT(
      [] {
        cameraFrom(R"({"UnrealEngine": {"PixelFormatOverride": [{"ImageType": -1}]}})");
      },
      ThrowsMessage<std::out_of_range>("invalid map<K, T> key"));
}

// The numeric CameraID is turned into text, and with neither key the name is "0". When both are
// given, the id has no effect.
TEST(CameraSettings, CameraNamePrefersNameThenLegacyId) {
  EXPECT_EQ(getCameraName(parseSettings(R"({"CameraID": 2})")), "2");
  EXPECT_EQ(getCameraName(parseSettings("{}")), "0");
  EXPECT_EQ(getCameraName(parseSettings(R"({"CameraName": "front", "CameraID": 2})")), "front");
}

// A vehicle without a Cameras object gets an empty map. The entry "odd" is a number and not an
// object, yet it still yields a camera, which consists of the defaults with Z at -1.
TEST(CameraSettings, VehicleAndExternalCameraMaps) {
  auto settings = loadSettingsFrom(R"({"SimMode": "Car",
      "CameraDefaults": {"Z": -1},
      "Vehicles": {"Car1": {}, "Car2": {"Cameras": {"back": {"Yaw": 180}, "odd": 3}}},
      "ExternalCameras": {"tower": {"X": 10, "Z": -20}}})");
  EXPECT_TRUE(settings->vehicles.at("Car1")->cameras.empty());
  const CameraSettingsMap& cameras = settings->vehicles.at("Car2")->cameras;
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras.at("back").rotation.yaw, 180);
  EXPECT_EQ(cameras.at("back").position.z(), -1);
  EXPECT_EQ(cameras.at("odd").position.z(), -1);
  const CameraSettings& tower = settings->external_cameras.at("tower");
  EXPECT_EQ(tower.position.x(), 10);
  EXPECT_EQ(tower.position.z(), -20);
  EXPECT_TRUE(std::isnan(tower.position.y()));
}

// Each size becomes a render target: one the renderer cannot make is refused at the load, by
// the key that asked for it, wherever the camera is declared.
TEST(CameraSettings, ImageSizesOutsideTheLimitsAreRefusedNamingTheKey) {
  struct Case {
    const char* capture;
    const char* message;  // empty: accepted
  };
  // Each side must lie in 1 to 16384, and the product may reach 67108864, which is 16384 x 4096.
  // One more row gives 16384 x 4097 = 67125248 and is refused although both sides are in range.
  // With both sides at 200000 the error names Width, so the sides are judged before the product
  // and the width first. Some messages are shortened, which is why they are matched as substrings.
  const Case cases[] = {
      {R"("Width": 0)",
       R"(CaptureSettings of ImageType 0: "Width" is 0; expected 1 to 16384 pixels)"},
      {R"("Width": -1, "ImageType": 3)",
       R"(CaptureSettings of ImageType 3: "Width" is -1; expected 1 to 16384 pixels)"},
      {R"("Width": 200000, "Height": 200000)",
       R"(CaptureSettings of ImageType 0: "Width" is 200000; expected 1 to 16384 pixels)"},
      {R"("Height": 16385)",
       R"(CaptureSettings of ImageType 0: "Height" is 16385; expected 1 to 16384 pixels)"},
      {R"("Height": -2147483648)", R"("Height" is -2147483648; expected 1 to 16384 pixels)"},
      {R"("Width": 16384, "Height": 4097)",
       R"(CaptureSettings of ImageType 0: "Width" x "Height" is 16384 x 4097 = 67125248 pixels; )"
       "expected at most 67108864"},
      {R"("Width": 16384, "Height": 16384, "ImageType": 1)",
       R"(ImageType 1: "Width" x "Height" is 16384 x 16384 = 268435456 pixels)"},
      {R"("Width": 1, "Height": 1)", ""},
      {R"("Width": 16384, "Height": 4096)", ""},
      {R"("Width": 4096, "Height": 16384)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capture);
    const std::string element = std::string("[{") + c.capture + "}]";
    // The same element is placed in the shared defaults, in a vehicle's camera and in an external
    // camera, so a check made in just one of these paths would fail here.
    const std::string documents[] = {
        R"({"CameraDefaults": {"CaptureSettings": )" + element + "}}",
        R"({"Vehicles": {"Drone": {"VehicleType": "SimpleFlight", "Cameras": {"front": {
             "CaptureSettings": )" +
            element + "}}}}}",
        R"({"ExternalCameras": {"tower": {"CaptureSettings": )" + element + "}}}",
    };
    for (const std::string& document : documents) {
      if (c.message[0] == '\0') {
        EXPECT_NO_THROW(loadSettingsFrom(document)) << document;
      } else {
        EXPECT_THAT(
            [&] {
              loadSettingsFrom(document);
            },
            ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)))
            << document;
      }
    }
  }
  // Sizes at the limit are kept as given, not clamped or rounded.
  const CameraSettings largest =
      cameraFrom(R"({"CaptureSettings": [{"Width": 16384, "Height": 4096}]})");
  EXPECT_EQ(largest.capture_settings.at(0).width, 16384);
  EXPECT_EQ(largest.capture_settings.at(0).height, 4096);
}

// Three readers, three library errors. A map read by key name raises invalid_iterator when it is
// given a non-empty list, a list walked by index raises a type_error when it is given an object,
// and a field of the wrong type raises the usual type_error.
TEST(CameraSettings, WrongShapesRaiseTheLibrarysErrors) {
  EXPECT_THAT(
      [] {
        loadSettingsFrom(R"({"ExternalCameras": [{"X": 1}]})");
      },
      ThrowsMessage<Json::invalid_iterator>(
          HasSubstr("cannot use key() for non-object iterators")));
  EXPECT_THAT(
      [] {
        cameraFrom(R"({"CaptureSettings": {"Width": 1}})");
      },
      ThrowsMessage<Json::type_error>(
          HasSubstr("cannot use operator[] with a numeric argument with object")));
  EXPECT_THAT(
      [] {
        cameraFrom(R"({"NoiseSettings": [{"Enabled": 1}]})");
      },
      ThrowsMessage<Json::type_error>(HasSubstr("type must be boolean, but is number")));
}

}  // namespace
}  // namespace qalt
