#pragma once

#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/seq_locked.h"
#include "corelib/foundation/value_types.h"
#include "corelib/physics/sim_sensor.h"

namespace qalt {

// One IMU reading, body frame.
struct ImuData {
  TimePointNs time_stamp = 0;
  Quatf orientation = Quatf(0, 0, 0, 0);      // the body's true orientation, body to world
  Vec3f angular_velocity = Vec3f::Zero();     // rad/s, with noise and bias
  Vec3f linear_acceleration = Vec3f::Zero();  // m/s^2, specific force, with noise and bias
};

// The IMU kind: holds the current reading, which any thread may copy.
class ImuBase : public SimSensor {
 public:
  using SimSensor::SimSensor;

  // A whole copy of the current reading (zero before the first).
  ImuData getOutput() const { return output_.get(); }
  // "IMU-Ang", "IMU-Lin".
  void writeReport(ReportWriter& writer) override;

 protected:
  void setOutput(const ImuData& output) { output_.set(output); }

 private:
  SeqLocked<ImuData> output_;
};

}  // namespace qalt
