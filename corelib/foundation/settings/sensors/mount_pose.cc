/*
 * Turns a sensor's position and angle settings into a pose, filling each missing component on its
 * own, so that a file giving just "Z" still yields a complete pose.
 */
#include "corelib/foundation/settings/sensors/mount_pose.h"

#include <cmath>

#include "corelib/foundation/rotations.h"
#include "corelib/foundation/settings/pose_settings.h"
#include "corelib/foundation/settings/sim_mode_names.h"

namespace qalt {
namespace {

constexpr float kDegreesToRadians = 0.017453292519943295f;

float orZero(float value) {
  return std::isnan(value) ? 0.0f : value;
}

}  // namespace

Pose3D readSensorMountPose(const SettingsJson& settings_json, const std::string& simmode_name) {
  Vec3f position = readXYZ(settings_json, invalidVec3f());
  position.x() = orZero(position.x());
  position.y() = orZero(position.y());
  if (std::isnan(position.z())) {
    // The body z axis points down, so -1 puts the sensor one metre above the vehicle's origin.
    position.z() = simmode_name == kSimModeTypeMultirotor ? 0.0f : -1.0f;
  }

  Rotation rotation = readYawPitchRoll(settings_json, Rotation());
  // Arguments go in the order pitch, roll, yaw and in radians, unlike the settings' degrees.
  Quatf orientation = toQuaternion(orZero(rotation.pitch) * kDegreesToRadians,
                                   orZero(rotation.roll) * kDegreesToRadians,
                                   orZero(rotation.yaw) * kDegreesToRadians);
  return Pose3D(position, orientation);
}

}  // namespace qalt
