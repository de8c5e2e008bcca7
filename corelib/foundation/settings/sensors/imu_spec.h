#pragma once

#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// Parameters of the IMU model, in SI units after conversion from the settings' units.
struct ImuSpec {
  struct Gyroscope {
    float arw = 8.726647e-5f;            // rad/sqrt(s); "AngularRandomWalk" in deg/sqrt(h)
    float tau = 500;                     // s; "GyroBiasStabilityTau"
    float bias_stability = 2.2301e-5f;   // rad/s; "GyroBiasStability" in deg/h
    Vec3f turn_on_bias = Vec3f::Zero();  // rad/s; no key
  };
  struct Accelerometer {
    float vrw = 0.0023536f;              // m/s^2/sqrt(Hz); "VelocityRandomWalk" in mg/sqrt(Hz)
    float tau = 800;                     // s; "AccelBiasStabilityTau"
    float bias_stability = 3.5304e-4f;   // m/s^2; "AccelBiasStability" in micro-g
    Vec3f turn_on_bias = Vec3f::Zero();  // m/s^2; no key
  };

  Gyroscope gyro;
  Accelerometer accel;
  float min_sample_time = 0.001f;  // s; no key
};

// Reads and converts the keys of the record's settings. A bias correlation time that is not
// positive gives no usable bias step and throws std::invalid_argument.
ImuSpec readImuSpec(const SensorSettings& sensor_settings);

}  // namespace qalt
