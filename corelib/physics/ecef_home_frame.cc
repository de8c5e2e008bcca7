/*
 * Converts between geodetic coordinates, earth-centred ECEF positions and a local frame about a
 * home point. geoOriginFromGeoPoint must fill the frame first; geoPointToNed then takes a point to
 * ECEF, subtracts the home and rotates the offset. ecefToGeodetic goes the other way and needs no
 * frame. Angles are degrees at the interfaces and radians inside.
 */
#include "corelib/physics/ecef_home_frame.h"

#include <cmath>

namespace qalt {

namespace {
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kSemiMajorAxis = 6378137.0;          // a, m
constexpr double kEccentricitySq = 0.00669437999014;  // e^2
// This and b^2 = a^2 (1 - e^2) follow from the two constants above, so the four must change
// together.
constexpr double kOneMinusEccentricitySq = 0.99330562000986;
constexpr double kSemiMinorAxisSq = 40408299984087.055;  // b^2, m^2
}  // namespace

Eigen::Vector3d geodeticToEcef(double latitude_deg, double longitude_deg, double altitude_m) {
  const double lat = latitude_deg * kRadiansPerDegree, lon = longitude_deg * kRadiansPerDegree;
  const double sin_lat = std::sin(lat), cos_lat = std::cos(lat);
  // The distance from the surface to the earth's axis along the ellipsoid's normal. It equals a at
  // the equator and grows to about 6,399,594 m at the poles, where the factor 1 - e^2 below brings
  // z to the polar radius, about 6,356,752 m.
  const double n = kSemiMajorAxis / std::sqrt(1 - kEccentricitySq * sin_lat * sin_lat);
  const double h = altitude_m;
  return Eigen::Vector3d((n + h) * cos_lat * std::cos(lon), (n + h) * cos_lat * std::sin(lon),
                         (n * kOneMinusEccentricitySq + h) * sin_lat);
}

Eigen::Vector3d geoPointToNed(const EcefHomeFrame& frame, double latitude_deg, double longitude_deg,
                              float altitude_m) {
  // The rotation yields north, east, up, so the last component changes sign: a point 100 m
  // straight above the home comes out as (0, 0, -100).
  const Eigen::Vector3d neu =
      frame.ecef_to_local * (geodeticToEcef(latitude_deg, longitude_deg, altitude_m) - frame.ecef);
  return Eigen::Vector3d(neu.x(), neu.y(), -neu.z());
}

void geoOriginFromGeoPoint(EcefHomeFrame& frame, double latitude_deg, double longitude_deg,
                           float altitude_m) {
  frame.latitude_deg = latitude_deg;
  frame.longitude_deg = longitude_deg;
  frame.latitude_rad = latitude_deg * kRadiansPerDegree;
  frame.longitude_rad = longitude_deg * kRadiansPerDegree;
  frame.altitude_m = altitude_m;

  const double sin_lat = std::sin(frame.latitude_rad), cos_lat = std::cos(frame.latitude_rad);
  const double sin_lon = std::sin(frame.longitude_rad), cos_lon = std::cos(frame.longitude_rad);
  frame.ecef = geodeticToEcef(latitude_deg, longitude_deg, altitude_m);

  // At latitude 0 and longitude 0 the rows are (0, 0, 1), (0, 1, 0) and (1, 0, 0): north is the
  // ECEF z axis, east is y and up is x.
  frame.ecef_to_local << -sin_lat * cos_lon, -sin_lat * sin_lon, cos_lat,  // north
      -sin_lon, cos_lon, 0,                                                // east
      cos_lat * cos_lon, cos_lat * sin_lon, sin_lat;                       // up
  // The rows are orthogonal unit vectors, so the transpose is the inverse.
  frame.local_to_ecef = frame.ecef_to_local.transpose();
}

void ecefToGeodetic(double x, double y, double z, double& latitude_deg, double& longitude_deg,
                    float& altitude_m) {
  const double a = kSemiMajorAxis;
  const double e2 = kEccentricitySq;
  const double b2 = kSemiMinorAxisSq;
  const double e4 = e2 * e2;
  const double ep2 = e2 / (1 - e2);

  // Squares of coordinates near 6.4e6 m reach 4e13, too many digits for float, so only the final
  // altitude is narrowed.
  const double p2 = x * x + y * y;
  const double p = std::sqrt(p2);
  const double f = 54 * b2 * z * z;
  const double g = p2 + (1 - e2) * z * z - e2 * (a * a - b2);
  const double c = e4 * f * p2 / (g * g * g);
  const double s = std::cbrt(1 + c + std::sqrt(c * c + 2 * c));
  const double k = s + 1 / s + 1;
  const double big_p = f / (3 * k * k * g * g);
  const double q = std::sqrt(1 + 2 * e4 * big_p);
  // On the equator at height h, z is 0, so f, c and big_p are 0, q is 1 and r0 is a. Then u = v =
  // a + h - e2 * a, and taking off b2 / a = a * (1 - e2) leaves the altitude h.
  const double r0 = -big_p * e2 * p / (1 + q) +
                    std::sqrt(a * a / 2 * (1 + 1 / q) - big_p * (1 - e2) * z * z / (q * (1 + q)) -
                              big_p * p2 / 2);
  const double pe = p - e2 * r0;
  const double u = std::sqrt(pe * pe + z * z);
  const double v = std::sqrt(pe * pe + (1 - e2) * z * z);

  altitude_m = static_cast<float>(u * (1 - b2 / (a * v)));
  latitude_deg = std::atan((z + ep2 * b2 * z / (a * v)) / p) * kDegreesPerRadian;
  // atan2 keeps the quadrant, giving -180 to 180 degrees; latitude can use atan because p is not
  // negative.
  longitude_deg = std::atan2(y, x) * kDegreesPerRadian;
}

}  // namespace qalt
