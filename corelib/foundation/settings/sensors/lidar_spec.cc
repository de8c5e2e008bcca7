/*
 * Builds the lidar parameters from one sensor's settings: each key overrides the default that
 * LidarSpec already holds, and keys that are absent leave it alone. Counts go through readCount,
 * which refuses values too small before they become unsigned. The sim mode steers two things, the
 * default vertical field of view chosen here and the default mounting height chosen in
 * readSensorMountPose. The first bad value ends the read with an exception, so a caller gets a
 * complete spec or none.
 */
#include "corelib/foundation/settings/sensors/lidar_spec.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "corelib/foundation/settings/sensors/mount_pose.h"
#include "corelib/foundation/settings/sim_mode_names.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {
namespace {

using common_utils::Utils::formatString;

// Marks an absent key. JSON has no way to write NaN, so a number read from settings text cannot be
// mistaken for it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Counts are refused here rather than wrapped into huge unsigned numbers at scan time.
uint32_t readCount(const SensorSettings& sensor_settings, const char* key, uint32_t current,
                   int minimum) {
  // A fraction is truncated before the test: 16.9 reads as 16, and -0.5 reads as 0, which passes a
  // minimum of 0. getInt throws above 2147483647, so the cast below keeps the value.
  int value = sensor_settings.settings.getInt(key, static_cast<int>(current));
  if (value < minimum) {
    throw std::invalid_argument(
        formatString("Lidar \"%s\": %s is %d; expected a whole number of at least %d",
                     sensor_settings.sensor_name.c_str(), key, value, minimum));
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

LidarSpec readLidarSpec(const SensorSettings& sensor_settings, const std::string& simmode_name) {
  const SettingsJson& json = sensor_settings.settings;
  const bool is_multirotor = simmode_name == kSimModeTypeMultirotor;
  LidarSpec spec;
  spec.number_of_channels =
      readCount(sensor_settings, "NumberOfChannels", spec.number_of_channels, 1);
  spec.range = json.getFloat("Range", spec.range);
  spec.points_per_second = readCount(sensor_settings, "PointsPerSecond", spec.points_per_second, 0);
  spec.rotations_per_second =
      readCount(sensor_settings, "RotationsPerSecond", spec.rotations_per_second, 0);
  spec.draw_debug_points = json.getBool("DrawDebugPoints", spec.draw_debug_points);
  spec.data_frame = json.getString("DataFrame", spec.data_frame);
  if (spec.data_frame != kLidarVehicleInertialFrame && spec.data_frame != kLidarSensorLocalFrame) {
    throw std::invalid_argument(
        formatString("Lidar \"%s\": DataFrame \"%s\" is not recognized; expected \"%s\" or \"%s\"",
                     sensor_settings.sensor_name.c_str(), spec.data_frame.c_str(),
                     kLidarVehicleInertialFrame, kLidarSensorLocalFrame));
  }
  spec.external_controller = json.getBool("ExternalController", spec.external_controller);

  // The struct's own default suits just the multirotor, so NaN is the fallback here and the sim
  // mode then picks: -15 down to -45 degrees for a multirotor, 10 down to -10 otherwise. Each edge
  // is filled in separately, so giving one key leaves the other at its default.
  spec.vertical_fov_upper = json.getFloat("VerticalFOVUpper", kNaN);
  if (std::isnan(spec.vertical_fov_upper)) {
    spec.vertical_fov_upper = is_multirotor ? -15.0f : 10.0f;
  }
  spec.vertical_fov_lower = json.getFloat("VerticalFOVLower", kNaN);
  if (std::isnan(spec.vertical_fov_lower)) {
    spec.vertical_fov_lower = is_multirotor ? -45.0f : -10.0f;
  }
  spec.horizontal_fov_start = json.getFloat("HorizontalFOVStart", spec.horizontal_fov_start);
  spec.horizontal_fov_end = json.getFloat("HorizontalFOVEnd", spec.horizontal_fov_end);
  spec.relative_pose = readSensorMountPose(json, simmode_name);
  return spec;
}

}  // namespace qalt
