#pragma once

#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/seq_locked.h"
#include "corelib/foundation/value_types.h"
#include "corelib/physics/sim_sensor.h"

namespace qalt {

// One reading of a distance sensor. The distance is the measured range plus noise and is not
// limited to [min_distance, max_distance].
struct DistanceSensorData {
  TimePointNs time_stamp = 0;
  float distance = 0;      // m
  float min_distance = 0;  // m
  float max_distance = 0;  // m
  Pose3D relative_pose;    // mounting pose on the body
};

// The distance-sensor kind: holds the current reading, which other threads read as a whole copy.
class DistanceSensorBase : public SimSensor {
 public:
  using SimSensor::SimSensor;

  // A copy of the current reading; callable from any thread.
  DistanceSensorData getOutput() const { return published_output_.get(); }

  // "Dist-Curr" (distance, m).
  void writeReport(ReportWriter& writer) override;

 protected:
  // Physics thread: replaces the current reading.
  void setOutput(const DistanceSensorData& output);
  // The current reading, for the physics thread.
  const DistanceSensorData& output() const { return output_; }

 private:
  DistanceSensorData output_;
  SeqLocked<DistanceSensorData> published_output_;
};

}  // namespace qalt
