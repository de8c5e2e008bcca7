#pragma once

#include "corelib/foundation/geo_point.h"
#include "corelib/physics/ecef_home_frame.h"

namespace qalt::testing {

// The geodetic point at a NED offset (metres) from `home`, through the earth-centred frame.
inline GeoPoint geoPointAt(const GeoPoint& home, double north, double east, double down) {
  EcefHomeFrame frame;
  geoOriginFromGeoPoint(frame, home.latitude, home.longitude, home.altitude);
  const Eigen::Vector3d ecef =
      frame.ecef + frame.local_to_ecef * Eigen::Vector3d(north, east, -down);
  GeoPoint point;
  ecefToGeodetic(ecef.x(), ecef.y(), ecef.z(), point.latitude, point.longitude, point.altitude);
  return point;
}

}  // namespace qalt::testing
