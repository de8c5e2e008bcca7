/*
 * Turns an IMU's settings record into model parameters, converting noise figures from
 * datasheet-style units to SI and refusing unusable time constants.
 */
#include "corelib/foundation/settings/sensors/imu_spec.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "corelib/foundation/string_utils.h"

namespace qalt {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Pi/180 divided by 60, the square root of 3600 seconds; the per-hour factor below divides by the
// full 3600. An "AngularRandomWalk" of 0.3 thus becomes about 8.73e-5.
constexpr float kDegPerSqrtHourToRadPerSqrtSec = 0.00029088825f;
constexpr float kDegPerHourToRadPerSec = 4.848137e-6f;
constexpr float kMilliGPerSqrtHzToMetresPerSec2 = 0.009806651f;
constexpr float kMicroGToMetresPerSec2 = 9.80665e-6f;

// An absent key (NaN) keeps the default; a present one is converted.
void readConverted(const SettingsJson& json, const char* key, float factor, float& field) {
  // NaN marks absence because the field already holds a converted value; using it as the fallback
  // would scale it twice.
  float value = json.getFloat(key, kNaN);
  if (!std::isnan(value)) {
    field = value * factor;
  }
}

void checkTau(const SensorSettings& sensor_settings, const char* key, float tau) {
  // Written as a negation so that NaN fails as well; infinity passes the first test and is caught
  // by the second.
  if (!(tau > 0) || !std::isfinite(tau)) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "IMU \"%s\": %s is %g; expected a positive, finite time in seconds",
        sensor_settings.sensor_name.c_str(), key, static_cast<double>(tau)));
  }
}

}  // namespace

ImuSpec readImuSpec(const SensorSettings& sensor_settings) {
  const SettingsJson& json = sensor_settings.settings;
  ImuSpec spec;
  readConverted(json, "AngularRandomWalk", kDegPerSqrtHourToRadPerSqrtSec, spec.gyro.arw);
  spec.gyro.tau = json.getFloat("GyroBiasStabilityTau", spec.gyro.tau);
  readConverted(json, "GyroBiasStability", kDegPerHourToRadPerSec, spec.gyro.bias_stability);
  readConverted(json, "VelocityRandomWalk", kMilliGPerSqrtHzToMetresPerSec2, spec.accel.vrw);
  spec.accel.tau = json.getFloat("AccelBiasStabilityTau", spec.accel.tau);
  readConverted(json, "AccelBiasStability", kMicroGToMetresPerSec2, spec.accel.bias_stability);

  checkTau(sensor_settings, "GyroBiasStabilityTau", spec.gyro.tau);
  checkTau(sensor_settings, "AccelBiasStabilityTau", spec.accel.tau);
  return spec;
}

}  // namespace qalt
