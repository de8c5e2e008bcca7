#pragma once

#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

enum class MagneticReferenceSource : int { Constant = 0, DipoleModel = 1 };

// Parameters of the magnetometer model; field values in gauss.
struct MagnetometerSpec {
  Vec3f noise_sigma = Vec3f::Constant(0.005f);  // "NoiseSigma": one number for all axes
  float scale_factor = 1;                       // "ScaleFactor"
  Vec3f noise_bias = Vec3f::Zero();             // "NoiseBias": one number for all axes
  bool dynamic_reference_source = true;         // no key
  MagneticReferenceSource ref_source = MagneticReferenceSource::DipoleModel;  // no key
  float update_latency = 0;                                                   // "UpdateLatency", s
  float update_frequency = 50;  // "UpdateFrequency", Hz
  float startup_delay = 0;      // "StartupDelay", s
};

MagnetometerSpec readMagnetometerSpec(const SensorSettings& sensor_settings);

}  // namespace qalt
