#include "corelib/sensors/geomagnetic_field.h"

#include <algorithm>
#include <cmath>

namespace qalt {

namespace {
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kEarthRadius = 6378137;      // m
constexpr double kEquatorialField = 3.12e-5;  // T
// The dipole axis: its longitude offset, and the sine and cosine of its tilt.
constexpr double kAxisLongitudeOffset = 1.2674581507351816;
constexpr double kAxisTiltCos = 0.9857328538477625;
constexpr double kAxisTiltSin = 0.16831738129244303;
}  // namespace

Vec3f geoMagneticField(const GeoPoint& geo_point, double& declination, double& inclination) {
  const double latitude = geo_point.latitude * kDegreesToRadians;
  const double longitude = geo_point.longitude * kDegreesToRadians;
  const double delta = longitude + kAxisLongitudeOffset;
  const double sin_lat = std::sin(latitude);

  // Angle from the dipole axis (rounding must not push its cosine past 1), and the field
  // strength at that angle and distance.
  const double cos_lat = std::cos(latitude);
  const double theta = std::acos(
      std::clamp(sin_lat * kAxisTiltCos + cos_lat * kAxisTiltSin * std::cos(delta), -1.0, 1.0));
  const float distance = geo_point.altitude + static_cast<float>(kEarthRadius);
  const double ratio = kEarthRadius / distance;
  const double cos_theta = std::cos(theta);
  const double strength =
      std::sqrt(1 + 3 * cos_theta * cos_theta) * ratio * ratio * ratio * kEquatorialField;

  // The horizontal field points along the great circle to the axis' northern pole.
  constexpr double kOnAxis = 1e-9;
  if (std::sin(theta) < kOnAxis) {
    declination = 0;
  } else {
    declination = std::atan2(-kAxisTiltSin * std::sin(delta),
                             kAxisTiltCos * cos_lat - kAxisTiltSin * sin_lat * std::cos(delta));
  }
  inclination = std::atan(2 / std::tan(theta));

  return Vec3f(static_cast<float>(strength * std::cos(inclination) * std::cos(declination)),
               static_cast<float>(strength * std::cos(inclination) * std::sin(declination)),
               static_cast<float>(strength * std::sin(inclination)));
}

}  // namespace qalt
