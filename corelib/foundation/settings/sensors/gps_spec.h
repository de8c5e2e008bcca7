#pragma once

#include "corelib/foundation/settings/sensor_settings.h"

namespace qalt {

// Parameters of the GPS model.
struct GpsSpec {
  float eph_time_constant = 0.9f;  // "EPH_TimeConstant", s
  float epv_time_constant = 0.9f;  // "EPV_TimeConstant", s
  float eph_initial = 100;         // "EphInitial", m
  float epv_initial = 100;         // "EpvInitial", m
  float eph_final = 0.1f;          // "EphFinal", m
  float epv_final = 0.1f;          // "EpvFinal", m
  float eph_min_3d = 3;            // "EphMin3d", m: at or below, a 3-D fix
  float eph_min_2d = 4;            // "EphMin2d", m: at or below, a 2-D fix
  float update_latency = 0.2f;     // "UpdateLatency", s
  float update_frequency = 50;     // "UpdateFrequency", Hz
  float startup_delay = 1;         // "StartupDelay", s
};

GpsSpec readGpsSpec(const SensorSettings& sensor_settings);

}  // namespace qalt
