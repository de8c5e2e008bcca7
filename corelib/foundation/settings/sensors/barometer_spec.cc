/*
 * Turns a barometer's settings record into model parameters, starting from the defaults in the
 * spec and overriding them key by key.
 */
#include "corelib/foundation/settings/sensors/barometer_spec.h"

namespace qalt {

BarometerSpec readBarometerSpec(const SensorSettings& sensor_settings) {
  const SettingsJson& json = sensor_settings.settings;
  BarometerSpec spec;
  // Each field's current value is passed as the fallback, so an absent key leaves the default in
  // place.
  spec.pressure_factor_sigma = json.getFloat("PressureFactorSigma", spec.pressure_factor_sigma);
  spec.pressure_factor_tau = json.getFloat("PressureFactorTau", spec.pressure_factor_tau);
  spec.uncorrelated_noise_sigma =
      json.getFloat("UncorrelatedNoiseSigma", spec.uncorrelated_noise_sigma);
  spec.update_latency = json.getFloat("UpdateLatency", spec.update_latency);
  spec.update_frequency = json.getFloat("UpdateFrequency", spec.update_frequency);
  spec.startup_delay = json.getFloat("StartupDelay", spec.startup_delay);
  return spec;
}

}  // namespace qalt
