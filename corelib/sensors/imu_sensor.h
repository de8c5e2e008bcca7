#pragma once

#include <string>

#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/gaussian_random_generator.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/settings/sensors/imu_spec.h"
#include "corelib/foundation/value_types.h"
#include "corelib/sensors/imu_base.h"

namespace qalt {

// A gyroscope and accelerometer fixed to the body frame: the true angular velocity and the
// specific force (acceleration less gravity, in the body frame), each with white noise (angle or
// velocity random walk) and a slowly wandering bias. A fresh reading on every update; no rate
// limit, no latency.
class ImuSensor : public ImuBase {
 public:
  // Reads the record's parameters; a key of the wrong JSON type raises the accessor's type error
  // and a bias correlation time that is not positive std::invalid_argument.
  explicit ImuSensor(const SensorSettings& settings);
  // Throws std::invalid_argument for a bias correlation time that is not positive.
  ImuSensor(const std::string& sensor_name, const ImuSpec& spec);

  void update() override;
  const ImuSpec& getSpec() const { return spec_; }

 protected:
  // Biases back to the turn-on biases, generators reseeded, then one reading.
  void doReset() override;

 private:
  static ImuSpec checkedSpec(const std::string& sensor_name, const ImuSpec& spec);
  void computeReading();
  void addNoise(Vec3f& angular_velocity, Vec3f& linear_acceleration);

  ImuSpec spec_;
  GaussianRandomGenerator noise_x_;
  GaussianRandomGenerator noise_y_;
  GaussianRandomGenerator noise_z_;
  float gyro_bias_step_;   // rad/s per sqrt(s)
  float accel_bias_step_;  // m/s^2 per sqrt(s)
  Vec3f gyro_bias_ = Vec3f::Zero();
  Vec3f accel_bias_ = Vec3f::Zero();
  TimePointNs last_time_ = 0;
};

}  // namespace qalt
