#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/value_types.h"
#include "corelib/physics/sim_sensor.h"

namespace qalt {

// One lidar sample: the points hit (x, y, z in metres, three floats per point, in the frame the
// lidar reports), the sensor's world pose at the sample, and one segmentation ID per point in the
// same order (-1 where the object hit has none).
struct LidarData {
  TimePointNs time_stamp = 0;
  std::vector<float> point_cloud;
  Pose3D pose;
  std::vector<int32_t> segmentation;
};

// The lidar kind: holds the current sample, which other threads read as a whole copy.
class LidarBase : public SimSensor {
 public:
  using SimSensor::SimSensor;

  // A copy of the current sample; callable from any thread.
  LidarData getOutput() const;

  // "Lidar-Timestamp", "Lidar-NumPoints".
  void writeReport(ReportWriter& writer) override;

 protected:
  // Physics thread: makes `sample` the current one and hands back the previous one's buffers in
  // it, so that a scanner can refill them without allocating.
  void publishOutput(LidarData& sample);
  // The current sample, for the physics thread (the only writer).
  const LidarData& output() const { return output_; }

 private:
  mutable std::mutex output_mutex_;
  LidarData output_;
};

}  // namespace qalt
