#pragma once

#include <string>

#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// The body angular velocity (rad/s) that turns `previous` into `current` in dt seconds, from
// the change of their roll, pitch and yaw, each wrapped into [-pi, pi] so a turn through
// +-180 degrees goes the short way. Zero when dt is 0 or not a number.
Vec3f angularVelocityFromOrientations(const Quatf& previous, const Quatf& current, float dt);

// The pose whose every component is NaN: "no pose".
Pose3D nanPose();

// Latitude, longitude and altitude with six decimals each, joined by ", ".
std::string geoPointToString(const GeoPoint& point);

}  // namespace qalt
