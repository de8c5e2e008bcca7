#pragma once

#include <vector>

#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/value_types.h"
#include "corelib/physics/guarded_record.h"
#include "corelib/physics/sim_sensor.h"

namespace qalt {

// One magnetometer reading.
struct MagnetometerData {
  TimePointNs time_stamp = 0;
  Vec3f magnetic_field_body = Vec3f::Zero();     // gauss, body frame
  std::vector<float> magnetic_field_covariance;  // always empty
};

// The magnetometer kind: holds the current reading, which any thread may copy.
class MagnetometerBase : public SimSensor {
 public:
  using SimSensor::SimSensor;

  // A whole copy of the current reading (zero before the first).
  MagnetometerData getOutput() const { return output_.get(); }
  // "Mag-Vec".
  void writeReport(ReportWriter& writer) override;

 protected:
  void setOutput(const MagnetometerData& output) { output_.set(output); }

 private:
  GuardedRecord<MagnetometerData> output_;
};

}  // namespace qalt
