#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "corelib/foundation/settings/pose_settings.h"
#include "corelib/foundation/settings/settings_json.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// The largest image a capture setting may ask for: per side, and in all (64 Mpixel, which the
// renderer holds in 512 MiB).
inline constexpr int kMaxImageSide = 16384;
inline constexpr int64_t kMaxImagePixels = int64_t{64} * 1024 * 1024;

// How one image kind of a camera is rendered. NaN (or -1 for the method) means not set: the
// camera applies a field only when it is set.
struct CaptureSettings {
  static constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

  int image_type = 0;
  int width = 256;   // pixels
  int height = 144;  // pixels
  float fov_degrees = kNaN;
  int auto_exposure_method = -1;
  float auto_exposure_speed = kNaN;
  float auto_exposure_bias = kNaN;
  float auto_exposure_max_brightness = kNaN;
  float auto_exposure_min_brightness = kNaN;
  float auto_exposure_low_percent = kNaN;
  float auto_exposure_high_percent = kNaN;
  float auto_exposure_histogram_log_min = kNaN;
  float auto_exposure_histogram_log_max = kNaN;
  float motion_blur_amount = kNaN;
  float target_gamma = kNaN;  // 1.4 for the scene entry of a default capture map
  int projection_mode = 0;    // 0 perspective, 1 orthographic
  float ortho_width = kNaN;   // metres
};

// The sensor-noise post-process of one image kind.
struct NoiseSettings {
  int image_type = 0;
  bool enabled = false;
  float rand_contrib = 0.2f;
  float rand_speed = 100000.0f;
  float rand_size = 500.0f;
  float rand_density = 2.0f;
  float horz_wave_contrib = 0.03f;
  float horz_wave_strength = 0.08f;
  float horz_wave_vert_size = 1.0f;
  float horz_wave_screen_size = 1.0f;
  float horz_noise_lines_contrib = 1.0f;
  float horz_noise_lines_density_y = 0.01f;
  float horz_noise_lines_density_xy = 0.5f;
  float horz_distortion_contrib = 1.0f;
  float horz_distortion_strength = 0.002f;
};

struct GimbalSettings {
  float stabilization = 0;  // the camera clamps it to [0, 1]; 0 turns the gimbal off
  Rotation rotation;        // degrees; NaN components are not given
};

// Per-kind maps hold an entry for every key from -1 (the camera's own view) to 9.
using CaptureSettingsMap = std::map<int, CaptureSettings>;
using NoiseSettingsMap = std::map<int, NoiseSettings>;
// Image kind -> the engine's pixel-format number; 0 or no entry means the capture's default.
using PixelFormatOverrideMap = std::map<int, int>;

// One camera. A copy is deep.
struct CameraSettings {
  Vec3f position = invalidVec3f();  // metres NED; places external cameras only
  Rotation rotation;                // degrees
  GimbalSettings gimbal;
  CaptureSettingsMap capture_settings;
  NoiseSettingsMap noise_settings;
  PixelFormatOverrideMap pixel_format_overrides;

  CameraSettings();
};

using CameraSettingsMap = std::map<std::string, CameraSettings>;

// Fills the map with a default record for each key -1 to 9 (target gamma 1.4 only for key 0).
void initializeCaptureSettings(CaptureSettingsMap& capture_settings);
// Empties the map and stores a default, disabled record for each key -1 to 9.
void initializeNoiseSettings(NoiseSettingsMap& noise_settings);

// A new camera from a settings entry over a base: whole per-kind records of the entry replace
// the base's records of those kinds; nothing inside a record is inherited. Throws
// std::invalid_argument for an unknown "ProjectionMode" or an image size out of range (see
// readCaptureSettings), std::out_of_range "invalid map<K, T> key" for a "PixelFormatOverride"
// kind outside 0 to 9, and the JSON library's errors for wrong types.
CameraSettings createCameraSettings(const SettingsJson& settings_json, const CameraSettings& base);

// "CameraDefaults": replaces camera_defaults with the entry over the current defaults.
void loadCameraDefaults(const SettingsJson& settings_json, CameraSettings& camera_defaults);
// A vehicle's "Cameras": the map is cleared, then each entry is made over camera_defaults.
void loadCameraSettings(const SettingsJson& settings_json, CameraSettingsMap& cameras,
                        const CameraSettings& camera_defaults);
// "ExternalCameras" of the settings document, read as "Cameras" is.
void loadExternalCameras(const SettingsJson& settings_json, CameraSettingsMap& external_cameras,
                         const CameraSettings& camera_defaults);

void loadCaptureSettings(const SettingsJson& settings_json, CaptureSettingsMap& capture_settings);
// Throws std::invalid_argument, naming the key, for a "Width" or "Height" outside 1 to
// kMaxImageSide or an image of more than kMaxImagePixels.
void readCaptureSettings(const SettingsJson& settings_json, CaptureSettings& capture_setting);
void loadNoiseSettings(const SettingsJson& settings_json, NoiseSettingsMap& noise_settings);
void readNoiseSettings(const SettingsJson& settings_json, NoiseSettings& noise_setting);
void loadUnrealEngineSettings(const SettingsJson& settings_json,
                              PixelFormatOverrideMap& pixel_formats);

// "CameraName", else the legacy numeric "CameraID" as text, else "0".
std::string getCameraName(const SettingsJson& settings_json);

}  // namespace qalt
