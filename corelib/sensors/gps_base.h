#pragma once

#include <cstdint>

#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/seq_locked.h"
#include "corelib/foundation/value_types.h"
#include "corelib/physics/sim_sensor.h"

namespace qalt {

enum class GnssFixType : uint8_t { NoFix = 0, Fix2D = 2, Fix3D = 3 };

struct GnssFix {
  GeoPoint geo_point;
  float eph = 0;                   // m, horizontal position error estimate
  float epv = 0;                   // m, vertical position error estimate
  Vec3f velocity = Vec3f::Zero();  // m/s, world NED
  GnssFixType fix_type = GnssFixType::NoFix;
  uint64_t time_utc = 0;  // us, clock time of the reading
};

// One GPS reading; is_valid is false only in the zeroed record before the first.
struct GpsData {
  TimePointNs time_stamp = 0;
  GnssFix gnss;
  bool is_valid = false;
};

// The GPS kind: holds the current reading, which any thread may copy.
class GpsBase : public SimSensor {
 public:
  using SimSensor::SimSensor;

  // A whole copy of the current reading.
  GpsData getOutput() const { return output_.get(); }
  // "GPS-Loc", "GPS-Vel", "GPS-Eph", "GPS-Epv".
  void writeReport(ReportWriter& writer) override;

 protected:
  void setOutput(const GpsData& output) { output_.set(output); }

 private:
  SeqLocked<GpsData> output_;
};

}  // namespace qalt
