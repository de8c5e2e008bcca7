#pragma once

#include "corelib/foundation/settings/sensor_settings.h"

namespace qalt {

// Parameters of the barometer model.
struct BarometerSpec {
  float qnh = 1013.25f;                     // hPa; no settings key
  float pressure_factor_sigma = 0.001825f;  // "PressureFactorSigma", fraction of the pressure
  float pressure_factor_tau = 3600;         // "PressureFactorTau", s
  float uncorrelated_noise_sigma = 2.7f;    // "UncorrelatedNoiseSigma", Pa
  float update_latency = 0;                 // "UpdateLatency", s
  float update_frequency = 50;              // "UpdateFrequency", Hz
  float startup_delay = 0;                  // "StartupDelay", s
};

// Reads the keys of the record's settings over the defaults; wrong types raise the JSON
// library's type error.
BarometerSpec readBarometerSpec(const SensorSettings& sensor_settings);

}  // namespace qalt
