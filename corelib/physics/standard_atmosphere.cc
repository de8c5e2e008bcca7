/*
 * Computes air temperature, pressure and density, and gravity, from altitude. Temperature and
 * pressure take geopotential kilometres, so a geometric altitude in metres goes through
 * geopotentialAltitudeKm first. The temperature then feeds the pressure, and both feed the
 * density.
 */
#include "corelib/physics/standard_atmosphere.h"

#include <cmath>

namespace qalt {

namespace {
constexpr float kEarthRadiusKm = 6378.137f;
constexpr float kStandardGravity = 9.80665f;
constexpr float kInverseGasConstant = 0.003483677f;  // 1 / 287.05 J/(kg K)
// The reciprocal of kEarthRadiusKm in metres; the two must change together.
constexpr float kInverseEarthRadiusM = 1.5678559e-7f;
}  // namespace

float standardAtmosphereTemperature(float h) {
  if (h <= 11)
    return 288.15f - 6.5f * h;
  if (h <= 20)
    return 216.65f;
  // Short for 216.65 + (h - 20): 216.65 K at 20 km, 228.65 K at 32 km.
  if (h <= 32)
    return 196.65f + h;
  if (h <= 47)
    return 228.65f + 2.8f * (h - 32);
  if (h <= 51)
    return 270.65f;
  if (h <= 71)
    return 270.65f - 2.8f * (h - 51);
  if (h <= 84.85f)
    return 214.65f - 2 * (h - 71);
  return 3;
}

// t must be the temperature at the same h: layers with a gradient use only t, the isothermal ones
// only h.
float standardAtmospherePressure(float h, float t) {
  if (h <= 11)
    return 101325 * std::pow(288.15f / t, -5.255877f);
  if (h <= 20)
    return 22632.06f * std::exp(-0.1577f * (h - 11));
  if (h <= 32)
    return 5474.889f * std::pow(216.65f / t, 34.16319f);
  if (h <= 47)
    return 868.0187f * std::pow(228.65f / t, 12.2011f);
  if (h <= 51)
    return 110.9063f * std::exp(-0.1262f * (h - 47));
  if (h <= 71)
    return 66.93887f * std::pow(270.65f / t, -12.2011f);
  if (h <= 84.85f)
    return 3.95642f * std::pow(214.65f / t, -17.0816f);
  return 0.001f;
}

float airDensity(float pressure_pa, float temperature_k) {
  return pressure_pa * kInverseGasConstant / temperature_k;
}

float geopotentialAltitudeKm(float altitude_m) {
  return (altitude_m * 0.001f * kEarthRadiusKm) / (altitude_m * 0.001f + kEarthRadiusKm);
}

float gravityAtAltitude(float a) {
  if (a > -10000 && a < 10000) {
    return kStandardGravity;
  }
  // The signed altitude is used on purpose: below -10 km gravity grows.
  if (a > -100000 && a < 100000) {
    // The slope is 2 * g / radius, the linear term of the inverse square below: at 50000 m gravity
    // drops by about 0.154 to 9.653.
    return kStandardGravity - a * 3.0750828e-6f;
  }
  const float r = 1 + a * kInverseEarthRadiusM;
  return kStandardGravity / (r * r);
}

}  // namespace qalt
