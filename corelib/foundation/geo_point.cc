/*
 * Derives the cached radians first and then the latitude's cosine and sine from them, so that
 * order of assignments matters.
 */
#include "corelib/foundation/geo_point.h"

#include <cmath>

namespace qalt {

void GeoOrigin::setHomePoint(const GeoPoint& home_point) {
  constexpr double kRadiansPerDegree = 0.017453292519943295;
  home_point_ = home_point;
  lat_rad_ = home_point.latitude * kRadiansPerDegree;
  lon_rad_ = home_point.longitude * kRadiansPerDegree;
  cos_lat_ = std::cos(lat_rad_);
  sin_lat_ = std::sin(lat_rad_);
}

}  // namespace qalt
