/*
 * Reads positions and rotations from a settings object, one component at a time.
 */
#include "corelib/foundation/settings/pose_settings.h"

namespace qalt {

Vec3f readXYZ(const SettingsJson& settings_json, const Vec3f& default_value) {
  return Vec3f(settings_json.getFloat("X", default_value.x()),
               settings_json.getFloat("Y", default_value.y()),
               settings_json.getFloat("Z", default_value.z()));
}

// With a default-constructed default_value, absent angles stay NaN: a document holding only "Yaw":
// 90 gives yaw 90 and NaN pitch and roll.
Rotation readYawPitchRoll(const SettingsJson& settings_json, const Rotation& default_value) {
  Rotation rotation;
  rotation.yaw = settings_json.getFloat("Yaw", default_value.yaw);
  rotation.pitch = settings_json.getFloat("Pitch", default_value.pitch);
  rotation.roll = settings_json.getFloat("Roll", default_value.roll);
  return rotation;
}

}  // namespace qalt
