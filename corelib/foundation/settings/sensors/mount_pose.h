#pragma once

#include <string>

#include "corelib/foundation/settings/settings_json.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// Where a sensor sits on its vehicle: "X", "Y", "Z" (metres, body frame) and "Yaw", "Pitch",
// "Roll" (degrees). Missing x, y and angles are 0; a missing z is 0 in sim mode "Multirotor" and
// -1 (one metre up) otherwise.
Pose3D readSensorMountPose(const SettingsJson& settings_json, const std::string& simmode_name);

}  // namespace qalt
