#pragma once

#include <limits>

#include "corelib/foundation/settings/settings_json.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// A rotation as settings give it: yaw, pitch and roll in degrees. NaN in a component means the
// component is not given. Shared by vehicle, camera, camera-director and sensor settings.
struct Rotation {
  float yaw = std::numeric_limits<float>::quiet_NaN();
  float pitch = std::numeric_limits<float>::quiet_NaN();
  float roll = std::numeric_limits<float>::quiet_NaN();

  Rotation() = default;
  Rotation(float yaw_in, float pitch_in, float roll_in)
      : yaw(yaw_in), pitch(pitch_in), roll(roll_in) {}
};

// "X", "Y", "Z" of the document (metres, NED); each absent component keeps default_value's.
Vec3f readXYZ(const SettingsJson& settings_json, const Vec3f& default_value);

// "Yaw", "Pitch", "Roll" of the document (degrees); each absent component keeps the default's.
Rotation readYawPitchRoll(const SettingsJson& settings_json, const Rotation& default_value);

}  // namespace qalt
