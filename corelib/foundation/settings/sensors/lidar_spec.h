#pragma once

#include <cstdint>
#include <string>

#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// The frames lidar points can be reported in ("DataFrame").
inline constexpr char kLidarVehicleInertialFrame[] = "VehicleInertialFrame";
inline constexpr char kLidarSensorLocalFrame[] = "SensorLocalFrame";

// Parameters of the rotating lidar.
struct LidarSpec {
  uint32_t number_of_channels = 16;     // "NumberOfChannels"
  float range = 100;                    // "Range", m
  uint32_t points_per_second = 100000;  // "PointsPerSecond"
  uint32_t rotations_per_second = 10;   // "RotationsPerSecond"
  float horizontal_fov_start = 0;       // "HorizontalFOVStart", degrees
  float horizontal_fov_end = 359;       // "HorizontalFOVEnd", degrees
  float vertical_fov_upper = -15;       // "VerticalFOVUpper", degrees; by sim mode when absent
  float vertical_fov_lower = -45;       // "VerticalFOVLower", degrees; by sim mode when absent
  Pose3D relative_pose;                 // "X", "Y", "Z", "Yaw", "Pitch", "Roll"
  bool draw_debug_points = false;       // "DrawDebugPoints"
  std::string data_frame = kLidarVehicleInertialFrame;  // "DataFrame"
  bool external_controller = true;                      // "ExternalController"
  float update_frequency = 10;                          // Hz; no key
  float startup_delay = 0;                              // s; no key
};

// simmode_name is the settings' "SimMode"; it decides the default vertical field of view and
// mounting height. Throws std::invalid_argument for a "DataFrame" other than the two frames, no
// channels, or a negative point or rotation rate.
LidarSpec readLidarSpec(const SensorSettings& sensor_settings, const std::string& simmode_name);

}  // namespace qalt
