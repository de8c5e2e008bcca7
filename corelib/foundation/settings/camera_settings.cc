/*
 * Builds camera records from JSON settings by copying a base camera and laying the present keys
 * over it. The defaults have to be loaded before the named and external cameras, because each of
 * those starts as a copy of the defaults passed in. Capture, noise and pixel format lists replace
 * single entries by image type, and an absent list leaves the inherited entries alone. Invalid
 * projection modes, image sizes and pixel format keys throw, and the exception passes out through
 * the loaders.
 */
#include "corelib/foundation/settings/camera_settings.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "corelib/foundation/string_utils.h"

namespace qalt {
namespace {

constexpr int kFirstImageKey = -1;  // the camera's own view
// The keys -1 to 9 are the ones filled in beforehand. Capture and noise lists may add records
// under other keys, but pixel format overrides may not.
constexpr int kLastImageKey = 9;

void loadCameraMap(const SettingsJson& settings_json, const std::string& key,
                   CameraSettingsMap& cameras, const CameraSettings& camera_defaults) {
  // Cleared before the lookup, so settings without this key leave an empty map and not the cameras
  // of an earlier load.
  cameras.clear();
  SettingsJson cameras_json;
  if (!settings_json.getChild(key, cameras_json)) {
    return;
  }
  std::vector<std::string> names;
  cameras_json.getChildNames(names);
  for (const std::string& name : names) {
    SettingsJson entry;
    cameras_json.getChild(name, entry);
    // Each camera gets its own copy of the defaults, so what one entry changes does not reach the
    // next.
    cameras.insert_or_assign(name, createCameraSettings(entry, camera_defaults));
  }
}

// Case does not matter, and a missing or empty mode means perspective. The error shows the mode in
// lower case, not as it was written.
int readProjectionMode(const SettingsJson& settings_json) {
  std::string mode =
      common_utils::Utils::toLowerCopy(settings_json.getString("ProjectionMode", ""));
  if (mode.empty() || mode == "perspective") {
    return 0;
  }
  if (mode == "orthographic") {
    return 1;
  }
  throw std::invalid_argument(
      "CaptureSettings projection_mode has invalid value in settings_json " + mode);
}

// Every image is a render target of this size; one the renderer cannot hold fails only at the
// first capture, far from the setting that asked for it.
void checkImageSize(const CaptureSettings& record) {
  const std::string where = "CaptureSettings of ImageType " + std::to_string(record.image_type);
  // The sides are checked before the area, so the error names the one setting that is out of range
  // and the product below is of positive numbers.
  for (const auto& [key, value] : {std::pair<const char*, int>{"Width", record.width},
                                   std::pair<const char*, int>{"Height", record.height}}) {
    if (value < 1 || value > kMaxImageSide) {
      throw std::invalid_argument(where + ": \"" + key + "\" is " + std::to_string(value) +
                                  "; expected 1 to " + std::to_string(kMaxImageSide) + " pixels");
    }
  }
  // Widened before multiplying, since the product of two int sides could overflow int.
  const int64_t pixels = static_cast<int64_t>(record.width) * record.height;
  if (pixels > kMaxImagePixels) {
    throw std::invalid_argument(where + ": \"Width\" x \"Height\" is " +
                                std::to_string(record.width) + " x " +
                                std::to_string(record.height) + " = " + std::to_string(pixels) +
                                " pixels; expected at most " + std::to_string(kMaxImagePixels));
  }
}

}  // namespace

// A default camera already has a capture and a noise record for each key from -1 to 9, so a lookup
// of those kinds succeeds without any settings.
CameraSettings::CameraSettings() {
  initializeCaptureSettings(capture_settings);
  initializeNoiseSettings(noise_settings);
}

void initializeCaptureSettings(CaptureSettingsMap& capture_settings) {
  capture_settings.clear();
  for (int key = kFirstImageKey; key <= kLastImageKey; ++key) {
    CaptureSettings record;
    if (key == 0) {
      // readCaptureSettings falls back to the same 1.4 for image type 0; keep the two values in
      // step.
      record.target_gamma = 1.4f;
    }
    capture_settings[key] = record;
  }
}

void initializeNoiseSettings(NoiseSettingsMap& noise_settings) {
  noise_settings.clear();
  for (int key = kFirstImageKey; key <= kLastImageKey; ++key) {
    noise_settings[key] = NoiseSettings();
  }
}

// Works on a copy, so base stays unchanged and may be the very object the caller assigns the
// result to, as in loadCameraDefaults.
CameraSettings createCameraSettings(const SettingsJson& settings_json, const CameraSettings& base) {
  CameraSettings camera = base;
  camera.position = readXYZ(settings_json, camera.position);
  camera.rotation = readYawPitchRoll(settings_json, camera.rotation);
  loadCaptureSettings(settings_json, camera.capture_settings);
  loadNoiseSettings(settings_json, camera.noise_settings);

  // A present "Gimbal" replaces the base's gimbal whole.
  SettingsJson gimbal_json;
  if (settings_json.getChild("Gimbal", gimbal_json)) {
    // The fallback is 0, not the base's value: a "Gimbal" that gives only a rotation turns an
    // inherited stabilization of 0.5 into 0.
    camera.gimbal.stabilization = gimbal_json.getFloat("Stabilization", 0);
    camera.gimbal.rotation = readYawPitchRoll(gimbal_json, Rotation());
  }

  loadUnrealEngineSettings(settings_json, camera.pixel_format_overrides);
  return camera;
}

void loadCameraDefaults(const SettingsJson& settings_json, CameraSettings& camera_defaults) {
  SettingsJson defaults_json;
  if (settings_json.getChild("CameraDefaults", defaults_json)) {
    // The current defaults serve as the base, so a second call adds to the first and keys it does
    // not name keep their values.
    camera_defaults = createCameraSettings(defaults_json, camera_defaults);
  }
}

void loadCameraSettings(const SettingsJson& settings_json, CameraSettingsMap& cameras,
                        const CameraSettings& camera_defaults) {
  loadCameraMap(settings_json, "Cameras", cameras, camera_defaults);
}

void loadExternalCameras(const SettingsJson& settings_json, CameraSettingsMap& external_cameras,
                         const CameraSettings& camera_defaults) {
  loadCameraMap(settings_json, "ExternalCameras", external_cameras, camera_defaults);
}

void loadCaptureSettings(const SettingsJson& settings_json, CaptureSettingsMap& capture_settings) {
  SettingsJson list;
  if (!settings_json.getChild("CaptureSettings", list)) {
    return;
  }
  for (size_t i = 0; i < list.elementCount(); ++i) {
    SettingsJson element;
    if (!list.getElement(i, element)) {
      continue;
    }
    // A fresh record: nothing of the inherited record of this kind survives.
    CaptureSettings record;
    readCaptureSettings(element, record);
    // Of two elements with the same image type the later one wins, and types the list does not
    // name keep their inherited record. An element that fails its checks throws before it gets
    // here.
    capture_settings[record.image_type] = record;
  }
}

void readCaptureSettings(const SettingsJson& settings_json, CaptureSettings& capture_setting) {
  capture_setting.width = settings_json.getInt("Width", capture_setting.width);
  capture_setting.height = settings_json.getInt("Height", capture_setting.height);
  capture_setting.fov_degrees = settings_json.getFloat("FOV_Degrees", capture_setting.fov_degrees);
  capture_setting.auto_exposure_speed =
      settings_json.getFloat("AutoExposureSpeed", capture_setting.auto_exposure_speed);
  capture_setting.auto_exposure_bias =
      settings_json.getFloat("AutoExposureBias", capture_setting.auto_exposure_bias);
  capture_setting.auto_exposure_max_brightness = settings_json.getFloat(
      "AutoExposureMaxBrightness", capture_setting.auto_exposure_max_brightness);
  capture_setting.auto_exposure_min_brightness = settings_json.getFloat(
      "AutoExposureMinBrightness", capture_setting.auto_exposure_min_brightness);
  capture_setting.motion_blur_amount =
      settings_json.getFloat("MotionBlurAmount", capture_setting.motion_blur_amount);
  // Read before the gamma, whose fallback depends on it. An element with only "ImageType" 2 gets a
  // NaN gamma, while one without a type counts as 0 and gets 1.4.
  capture_setting.image_type = settings_json.getInt("ImageType", 0);
  capture_setting.target_gamma = settings_json.getFloat(
      "TargetGamma", capture_setting.image_type == 0 ? 1.4f : CaptureSettings::kNaN);
  // Unlike the fields above, a missing mode does not keep the record's value but sets 0.
  capture_setting.projection_mode = readProjectionMode(settings_json);
  capture_setting.ortho_width = settings_json.getFloat("OrthoWidth", capture_setting.ortho_width);
  // Comes last because it needs the final width, height and image type. When it throws, the
  // caller's record has already been changed.
  checkImageSize(capture_setting);
}

void loadNoiseSettings(const SettingsJson& settings_json, NoiseSettingsMap& noise_settings) {
  SettingsJson list;
  if (!settings_json.getChild("NoiseSettings", list)) {
    return;
  }
  for (size_t i = 0; i < list.elementCount(); ++i) {
    SettingsJson element;
    if (!list.getElement(i, element)) {
      continue;
    }
    NoiseSettings record;
    readNoiseSettings(element, record);
    // As with capture settings, the record starts from fresh defaults, so an element that sets
    // only "Enabled" loses the inherited noise values of its type.
    noise_settings[record.image_type] = record;
  }
}

void readNoiseSettings(const SettingsJson& settings_json, NoiseSettings& noise_setting) {
  NoiseSettings& n = noise_setting;
  // The record's own values are the fallbacks throughout, including the image type, so a caller
  // can pass a filled record and change only the keys present.
  n.image_type = settings_json.getInt("ImageType", n.image_type);
  n.enabled = settings_json.getBool("Enabled", n.enabled);
  n.rand_contrib = settings_json.getFloat("RandContrib", n.rand_contrib);
  n.rand_speed = settings_json.getFloat("RandSpeed", n.rand_speed);
  n.rand_size = settings_json.getFloat("RandSize", n.rand_size);
  n.rand_density = settings_json.getFloat("RandDensity", n.rand_density);
  n.horz_wave_contrib = settings_json.getFloat("HorzWaveContrib", n.horz_wave_contrib);
  n.horz_wave_strength = settings_json.getFloat("HorzWaveStrength", n.horz_wave_strength);
  n.horz_wave_vert_size = settings_json.getFloat("HorzWaveVertSize", n.horz_wave_vert_size);
  n.horz_wave_screen_size = settings_json.getFloat("HorzWaveScreenSize", n.horz_wave_screen_size);
  n.horz_noise_lines_contrib =
      settings_json.getFloat("HorzNoiseLinesContrib", n.horz_noise_lines_contrib);
  n.horz_noise_lines_density_y =
      settings_json.getFloat("HorzNoiseLinesDensityY", n.horz_noise_lines_density_y);
  n.horz_noise_lines_density_xy =
      settings_json.getFloat("HorzNoiseLinesDensityXY", n.horz_noise_lines_density_xy);
  n.horz_distortion_contrib =
      settings_json.getFloat("HorzDistortionContrib", n.horz_distortion_contrib);
  n.horz_distortion_strength =
      settings_json.getFloat("HorzDistortionStrength", n.horz_distortion_strength);
}

void loadUnrealEngineSettings(const SettingsJson& settings_json,
                              PixelFormatOverrideMap& pixel_formats) {
  SettingsJson engine_json;
  if (!settings_json.getChild("UnrealEngine", engine_json)) {
    return;
  }
  // A present "UnrealEngine" drops the inherited overrides even when it has no
  // "PixelFormatOverride" list; each type then goes back to 0.
  pixel_formats.clear();
  for (int key = 0; key <= kLastImageKey; ++key) {
    pixel_formats[key] = 0;
  }
  SettingsJson list;
  if (!engine_json.getChild("PixelFormatOverride", list)) {
    return;
  }
  for (size_t i = 0; i < list.elementCount(); ++i) {
    SettingsJson element;
    if (!list.getElement(i, element)) {
      continue;
    }
    auto entry = pixel_formats.find(element.getInt("ImageType", 0));
    // Only the keys 0 to 9 filled in above are accepted: an "ImageType" of 9 passes, while 10 or
    // -1 throws. A missing type means 0.
    if (entry == pixel_formats.end()) {
      throw std::out_of_range("invalid map<K, T> key");
    }
    entry->second = element.getInt("PixelFormat", 0);
  }
}

std::string getCameraName(const SettingsJson& settings_json) {
  // The number stands in for a missing name: "CameraID" 3 gives "3", and with neither key the name
  // is "0".
  return settings_json.getString("CameraName", std::to_string(settings_json.getInt("CameraID", 0)));
}

}  // namespace qalt
