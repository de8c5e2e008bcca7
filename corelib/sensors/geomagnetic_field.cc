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

  // Angle from the dipole axis, and the field strength at that angle and distance.
  const double theta =
      std::acos(sin_lat * kAxisTiltCos * std::cos(delta) + std::cos(latitude) * kAxisTiltSin);
  const float distance = geo_point.altitude + static_cast<float>(kEarthRadius);
  const double ratio = kEarthRadius / distance;
  const double cos_theta = std::cos(theta);
  const double strength =
      std::sqrt(1 + 3 * cos_theta * cos_theta) * ratio * ratio * ratio * kEquatorialField;

  const double sin_theta = std::sin(theta);
  if (sin_theta == 0) {
    declination = 0;
  } else {
    const double s = kAxisTiltSin / sin_theta;
    const double x = cos_theta > sin_lat * kAxisTiltCos ? std::sin(delta) * s : std::cos(delta) * s;
    // Rounding near the axis must not push the sine past 1.
    declination = std::asin(std::clamp(x, -1.0, 1.0));
  }
  inclination = std::atan(2 / std::tan(theta));

  return Vec3f(static_cast<float>(strength * std::cos(inclination) * std::cos(declination)),
               static_cast<float>(strength * std::cos(inclination) * std::sin(declination)),
               static_cast<float>(strength * std::sin(inclination)));
}

}  // namespace qalt
