/*
 * Fills the magnetometer parameters from the sensor's settings, with the struct's initial values
 * as the fallback for absent keys.
 */
#include "corelib/foundation/settings/sensors/magnetometer_spec.h"

namespace qalt {

MagnetometerSpec readMagnetometerSpec(const SensorSettings& sensor_settings) {
  const SettingsJson& json = sensor_settings.settings;
  MagnetometerSpec spec;
  // The setting is a single number spread over three axes; the default's x can stand for all of
  // them because the default is itself uniform.
  spec.noise_sigma = Vec3f::Constant(json.getFloat("NoiseSigma", spec.noise_sigma.x()));
  spec.scale_factor = json.getFloat("ScaleFactor", spec.scale_factor);
  spec.noise_bias = Vec3f::Constant(json.getFloat("NoiseBias", spec.noise_bias.x()));
  spec.update_latency = json.getFloat("UpdateLatency", spec.update_latency);
  spec.update_frequency = json.getFloat("UpdateFrequency", spec.update_frequency);
  spec.startup_delay = json.getFloat("StartupDelay", spec.startup_delay);
  return spec;
}

}  // namespace qalt
