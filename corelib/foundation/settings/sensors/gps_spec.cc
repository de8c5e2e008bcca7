/*
 * Turns a GPS sensor's settings record into model parameters, with each field falling back to the
 * default already in the spec.
 */
#include "corelib/foundation/settings/sensors/gps_spec.h"

namespace qalt {

GpsSpec readGpsSpec(const SensorSettings& sensor_settings) {
  const SettingsJson& json = sensor_settings.settings;
  GpsSpec spec;
  // Horizontal (eph) and vertical (epv) errors are read independently: setting "EphFinal" to 0.5
  // leaves epv_final at 0.1. Both time-constant keys are spelled unlike the others, with capitals
  // and an underscore.
  spec.eph_time_constant = json.getFloat("EPH_TimeConstant", spec.eph_time_constant);
  spec.epv_time_constant = json.getFloat("EPV_TimeConstant", spec.epv_time_constant);
  spec.eph_initial = json.getFloat("EphInitial", spec.eph_initial);
  spec.epv_initial = json.getFloat("EpvInitial", spec.epv_initial);
  spec.eph_final = json.getFloat("EphFinal", spec.eph_final);
  spec.epv_final = json.getFloat("EpvFinal", spec.epv_final);
  spec.eph_min_3d = json.getFloat("EphMin3d", spec.eph_min_3d);
  spec.eph_min_2d = json.getFloat("EphMin2d", spec.eph_min_2d);
  spec.update_latency = json.getFloat("UpdateLatency", spec.update_latency);
  spec.update_frequency = json.getFloat("UpdateFrequency", spec.update_frequency);
  spec.startup_delay = json.getFloat("StartupDelay", spec.startup_delay);
  return spec;
}

}  // namespace qalt
