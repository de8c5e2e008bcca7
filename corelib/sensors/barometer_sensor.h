#pragma once

#include <string>

#include "corelib/foundation/gaussian_random_generator.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/settings/sensors/barometer_spec.h"
#include "corelib/physics/rate_limiter.h"
#include "corelib/sensors/barometer_base.h"
#include "corelib/sensors/markov_noise_process.h"
#include "corelib/sensors/output_delay_queue.h"

namespace qalt {

// A static-pressure sensor: the standard-atmosphere pressure at the body's geopotential altitude,
// scaled by a slow Gauss-Markov drift, plus white pressure noise, and the pressure altitude
// derived from it. Sampled at the update frequency after the start-up delay and delayed by the
// update latency.
class BarometerSensor : public BarometerBase {
 public:
  // Reads the record's parameters; a key of the wrong JSON type raises the accessor's type error.
  explicit BarometerSensor(const SensorSettings& settings);
  // Throws std::invalid_argument for a drift time constant that is not positive.
  BarometerSensor(const std::string& sensor_name, const BarometerSpec& spec);

  void update() override;
  const BarometerSpec& getSpec() const { return spec_; }

 protected:
  void doReset() override;

 private:
  static BarometerSpec checkedSpec(const std::string& sensor_name, const BarometerSpec& spec);
  BarometerData computeReading();

  // What every step reads (the sampling gate, the delay line) first, beside the sensor's own.
  RateLimiter freq_limiter_;
  OutputDelayQueue<BarometerData> delay_line_;
  BarometerSpec spec_;
  MarkovNoiseProcess pressure_factor_;
  GaussianRandomGenerator uncorrelated_noise_;  // standard normal, scaled by the noise sigma
};

}  // namespace qalt
