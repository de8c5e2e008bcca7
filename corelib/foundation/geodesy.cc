/*
 * Converts between geodetic, ECEF and local north-east-down positions by two separate routes. The
 * ellipsoidal route works through double-precision ECEF: a point is differenced with home and
 * rotated onto the local axes, and the way back applies the transposed rotation and then solves
 * for the latitude by iteration. The GeoOrigin overload instead projects on a sphere with the
 * origin's cached sine and cosine, so a round trip should stay on the ellipsoidal route.
 */
#include "corelib/foundation/geodesy.h"

#include <cmath>

#include "corelib/foundation/rotations.h"

namespace qalt {

namespace {

constexpr double kSemiMajorAxis = 6378137.0;
constexpr double kEccentricitySquared = 0.00669437999014;
constexpr double kOneMinusEccentricitySquared = 0.99330562000986;

Eigen::Vector3d toEcef(const GeoPoint& p) {
  const double lat = degreesToRadians(p.latitude);
  const double lon = degreesToRadians(p.longitude);
  const double h = p.altitude;
  const double sin_lat = std::sin(lat);
  // The prime-vertical radius of curvature: 6378137 m at the equator, where sin_lat is 0, growing
  // to about 6399594 m at the poles.
  const double n = kSemiMajorAxis / std::sqrt(1 - kEccentricitySquared * sin_lat * sin_lat);
  return Eigen::Vector3d((n + h) * std::cos(lat) * std::cos(lon),
                         (n + h) * std::cos(lat) * std::sin(lon),
                         (n * kOneMinusEccentricitySquared + h) * sin_lat);
}

// Rows: the ECEF unit vectors of local north, east and up at home.
Eigen::Matrix3d localAxes(const GeoPoint& home) {
  const double lat = degreesToRadians(home.latitude);
  const double lon = degreesToRadians(home.longitude);
  const double sl = std::sin(lat);
  const double cl = std::cos(lat);
  const double so = std::sin(lon);
  const double co = std::cos(lon);
  Eigen::Matrix3d axes;
  axes << -sl * co, -sl * so, cl,  //
      -so, co, 0,                  //
      cl * co, cl * so, sl;
  return axes;
}

Eigen::Vector3d toNed(const Eigen::Vector3d& delta_ecef, const GeoPoint& home) {
  const Eigen::Vector3d neu = localAxes(home) * delta_ecef;
  // The third row of the axes is up while NED counts down, so a point 10 m above home gets z =
  // -10.
  return Eigen::Vector3d(neu.x(), neu.y(), -neu.z());
}

// Geodetic latitude, longitude (degrees) and height of an ECEF point, by fixed-point iteration
// on the latitude; converges to well below a millimetre in a few rounds near the surface.
GeoPoint fromEcef(const Eigen::Vector3d& ecef) {
  constexpr double kDegreesPerRadian = 57.29577951308232;
  const double lon = std::atan2(ecef.y(), ecef.x());
  const double p = std::hypot(ecef.x(), ecef.y());
  // Exact for a point at height 0, so the loop only has to correct for the height.
  double lat = std::atan2(ecef.z(), p * kOneMinusEccentricitySquared);
  double h = 0;
  for (int i = 0; i < 10; ++i) {
    const double sin_lat = std::sin(lat);
    const double n = kSemiMajorAxis / std::sqrt(1 - kEccentricitySquared * sin_lat * sin_lat);
    const double cos_lat = std::cos(lat);
    // Near the poles the height is better taken along z.
    h = std::abs(cos_lat) > 1e-3 ? p / cos_lat - n
                                 : ecef.z() / sin_lat - n * kOneMinusEccentricitySquared;
    // This round's height refines the next latitude; with h = 0 the factor is 1 - e², the same as
    // in the starting value.
    lat = std::atan2(ecef.z(), p * (1 - kEccentricitySquared * n / (n + h)));
  }
  return GeoPoint(lat * kDegreesPerRadian, lon * kDegreesPerRadian, static_cast<float>(h));
}

}  // namespace

Vec3f geoPointToEcef(const GeoPoint& p) {
  return toEcef(p).cast<float>();
}

Vec3f ecefToNed(const Vec3f& ecef, const Vec3f& home_ecef, const GeoPoint& home) {
  return toNed(ecef.cast<double>() - home_ecef.cast<double>(), home).cast<float>();
}

Vec3f geoPointToNed(const GeoPoint& p, const GeoPoint& home) {
  // The difference is taken in double and only the short local vector is rounded to float, which
  // keeps small offsets precise.
  return toNed(toEcef(p) - toEcef(home), home).cast<float>();
}

GeoPoint nedToGeoPoint(const Vec3f& ned, const GeoPoint& home) {
  const Eigen::Vector3d neu(ned.x(), ned.y(), -static_cast<double>(ned.z()));
  // The axes are orthonormal, so the transpose undoes the rotation that toNed applies.
  return fromEcef(toEcef(home) + localAxes(home).transpose() * neu);
}

GeoPoint nedToGeoPoint(const Vec3f& ned, const GeoOrigin& origin) {
  constexpr double kEarthRadius = 6378137.0;
  constexpr double kDegreesPerRadian = 57.29577951308232;
  constexpr double kEpsilon = 2.220446049250313e-16;
  // The offsets in earth radii are rounded to single precision, as the positions they come
  // from are single precision anyway.
  const float inverse_radius = static_cast<float>(1 / kEarthRadius);
  // An angle at the earth's centre: 100 m north is about 1.57e-5 rad.
  const double x_rad = static_cast<float>(ned.x() * inverse_radius);
  const double y_rad = static_cast<float>(ned.y() * inverse_radius);
  const double c = std::sqrt(x_rad * x_rad + y_rad * y_rad);
  GeoPoint point = origin.home_point();
  // At home itself c is 0 and the latitude's division by c would be 0 / 0, so the copied home
  // latitude and longitude stand.
  if (c > kEpsilon) {
    const double sin_c = std::sin(c);
    const double cos_c = std::cos(c);
    point.latitude = std::asin(cos_c * origin.sin_lat() + x_rad * sin_c * origin.cos_lat() / c) *
                     kDegreesPerRadian;
    point.longitude =
        (origin.lon_rad() + std::atan2(y_rad * sin_c, c * origin.cos_lat() * cos_c -
                                                          x_rad * origin.sin_lat() * sin_c)) *
        kDegreesPerRadian;
  }
  point.altitude = origin.home_point().altitude - ned.z();
  return point;
}

}  // namespace qalt
