#pragma once

#include <string>

#include "corelib/foundation/gaussian_random_generator.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/settings/sensors/magnetometer_spec.h"
#include "corelib/foundation/value_types.h"
#include "corelib/physics/rate_limiter.h"
#include "corelib/sensors/magnetometer_base.h"
#include "corelib/sensors/output_delay_queue.h"

namespace qalt {

// A three-axis magnetometer (gauss): a reference earth field in the world frame, constant or a
// tilted dipole at the body's geodetic position, rotated into the body frame and scaled, plus a
// fixed per-axis bias (drawn once, from fixed seeds) and white noise. Sampled at the update
// frequency after the start-up delay and delayed by the update latency.
class MagnetometerSensor : public MagnetometerBase {
 public:
  // Reads the record's parameters; a key of the wrong JSON type raises the accessor's type error.
  explicit MagnetometerSensor(const SensorSettings& settings);
  // Throws std::invalid_argument "magnetic reference source type is not recognized" for a
  // reference source other than the constant field and the dipole model.
  MagnetometerSensor(const std::string& sensor_name, const MagnetometerSpec& spec);

  void update() override;
  const MagnetometerSpec& getSpec() const { return spec_; }
  const Vec3f& getBias() const { return bias_; }

 protected:
  // The reference field is refreshed, the noise replays, the bias stays.
  void doReset() override;

 private:
  static MagnetometerSpec checkedSpec(const MagnetometerSpec& spec);
  void updateReferenceField();
  MagnetometerData computeReading();

  // What every step reads (the sampling gate, the delay line) first, beside the sensor's own.
  RateLimiter freq_limiter_;
  OutputDelayQueue<MagnetometerData> delay_line_;
  GaussianRandomGenerator noise_x_;  // standard normal, scaled by the axis's noise sigma
  GaussianRandomGenerator noise_y_;
  GaussianRandomGenerator noise_z_;
  Vec3f bias_;
  Vec3f reference_field_ = Vec3f::Zero();  // gauss, world NED
  MagnetometerSpec spec_;
};

}  // namespace qalt
