/*
 * Holds the current sample under a mutex for readers on other threads. Publishing swaps instead of
 * copying, so the lock is held briefly and the caller gets back the old sample's contents.
 */
#include "corelib/sensors/lidar_base.h"

#include <utility>

#include "corelib/physics/report_writer.h"

namespace qalt {

LidarData LidarBase::getOutput() const {
  std::lock_guard<std::mutex> guard(output_mutex_);
  return output_;
}

// Reads without the lock, which relies on running on the physics thread, the one that publishes.
void LidarBase::writeReport(ReportWriter& writer) {
  writer.writeValue("Lidar-Timestamp", static_cast<int64_t>(output_.time_stamp));
  writer.writeValue("Lidar-NumPoints", static_cast<int64_t>(output_.point_cloud.size() / 3));
}

void LidarBase::publishOutput(LidarData& sample) {
  std::lock_guard<std::mutex> guard(output_mutex_);
  std::swap(output_, sample);
}

}  // namespace qalt
