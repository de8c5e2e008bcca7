#pragma once

#include <string>

#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/seq_locked.h"
#include "corelib/physics/sim_sensor.h"

namespace qalt {

// One barometer reading.
struct BarometerData {
  TimePointNs time_stamp = 0;
  float altitude = 0;  // m above the standard sea-level pressure
  float pressure = 0;  // Pa, adjusted to the qnh
  float qnh = 0;       // hPa
};

// The barometer kind: holds the current reading, which any thread may copy.
class BarometerBase : public SimSensor {
 public:
  using SimSensor::SimSensor;

  // A whole copy of the current reading (zero before the first).
  BarometerData getOutput() const { return output_.get(); }
  // "Baro-Alt", "Baro-Prs".
  void writeReport(ReportWriter& writer) override;

 protected:
  void setOutput(const BarometerData& output) { output_.set(output); }

 private:
  SeqLocked<BarometerData> output_;
};

}  // namespace qalt
