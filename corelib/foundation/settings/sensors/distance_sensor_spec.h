#pragma once

#include <string>

#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// Parameters of the distance sensor (single-beam range finder along its own x axis).
struct DistanceSensorSpec {
  float min_distance = 0.2f;        // "MinDistance", m
  float max_distance = 40;          // "MaxDistance", m
  Pose3D relative_pose;             // "X", "Y", "Z", "Yaw", "Pitch", "Roll"
  bool draw_debug_points = false;   // "DrawDebugPoints"
  bool external_controller = true;  // "ExternalController"
  float noise_sigma = 0.2f;         // m; no key
  float update_latency = 0;         // s; no key
  float update_frequency = 50;      // Hz; no key
  float startup_delay = 0;          // s; no key
};

// simmode_name is the settings' "SimMode"; it decides the default mounting height.
DistanceSensorSpec readDistanceSensorSpec(const SensorSettings& sensor_settings,
                                          const std::string& simmode_name);

}  // namespace qalt
