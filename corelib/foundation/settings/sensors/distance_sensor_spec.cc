/*
 * Turns a distance sensor's settings record into model parameters; range and flags come from its
 * own keys, the mounting pose from a shared helper.
 */
#include "corelib/foundation/settings/sensors/distance_sensor_spec.h"

#include "corelib/foundation/settings/sensors/mount_pose.h"

namespace qalt {

DistanceSensorSpec readDistanceSensorSpec(const SensorSettings& sensor_settings,
                                          const std::string& simmode_name) {
  const SettingsJson& json = sensor_settings.settings;
  DistanceSensorSpec spec;
  spec.min_distance = json.getFloat("MinDistance", spec.min_distance);
  spec.max_distance = json.getFloat("MaxDistance", spec.max_distance);
  spec.draw_debug_points = json.getBool("DrawDebugPoints", spec.draw_debug_points);
  spec.external_controller = json.getBool("ExternalController", spec.external_controller);
  // The sim mode is passed on because the default mounting height depends on it.
  spec.relative_pose = readSensorMountPose(json, simmode_name);
  return spec;
}

}  // namespace qalt
