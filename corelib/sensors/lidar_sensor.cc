/*
 * Checks the lidar's settings, then takes a scan at each due step and publishes it with the
 * sensor's world pose. Each scan is told how much time has passed since the last one. The sample's
 * buffers circulate: publishing swaps the filled ones with those of the previous sample, which are
 * emptied and refilled at the next scan. There is no delay queue, so a sample is current as soon
 * as it is taken.
 */
#include "corelib/sensors/lidar_sensor.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/string_utils.h"
#include "corelib/physics/frame_transforms.h"
#include "corelib/physics/report_writer.h"

namespace qalt {
namespace {

using common_utils::Utils::formatString;

// Settings that would break a scan are refused here, before any physics step can run into them.
DataFrameKind checkSpec(const std::string& sensor_name, const LidarSpec& spec) {
  // Zero gets its own message, because the loop below accepts 0, which remains valid for the other
  // two counts.
  if (spec.number_of_channels == 0) {
    throw std::invalid_argument(
        formatString("Lidar \"%s\": NumberOfChannels is 0; expected a whole number of at least 1",
                     sensor_name.c_str()));
  }
  constexpr uint32_t kMaxCount = std::numeric_limits<int32_t>::max();
  // Past the per-sample cap a channel gets no laser, so the lidar would never yield a point.
  if (spec.number_of_channels > LidarSensor::kMaxPointsPerScan &&
      spec.number_of_channels <= kMaxCount) {
    // Counts above kMaxCount skip this message and reach the loop below, which reports them as the
    // negative numbers they came from.
    throw std::invalid_argument(formatString(
        "Lidar \"%s\": NumberOfChannels is %u; expected at most %u, the lasers of one sample",
        sensor_name.c_str(), spec.number_of_channels, LidarSensor::kMaxPointsPerScan));
  }
  const std::pair<const char*, uint32_t> counts[] = {
      {"NumberOfChannels", spec.number_of_channels},
      {"PointsPerSecond", spec.points_per_second},
      {"RotationsPerSecond", spec.rotations_per_second}};
  // A setting of -1 arrives as 4294967295, fails the test, and is cast back so that the message
  // shows -1.
  for (const auto& [key, value] : counts) {
    // A count above the largest settings integer is a negative number that wrapped.
    if (value > kMaxCount) {
      throw std::invalid_argument(
          formatString("Lidar \"%s\": %s is %d; expected a whole number from 0 to %u",
                       sensor_name.c_str(), key, static_cast<int32_t>(value), kMaxCount));
    }
  }
  // The frame's name is turned into an enum value once, here, and an unknown name stops
  // construction.
  if (spec.data_frame == kLidarVehicleInertialFrame) {
    return DataFrameKind::kVehicleInertialFrame;
  }
  if (spec.data_frame == kLidarSensorLocalFrame) {
    return DataFrameKind::kSensorLocalFrame;
  }
  throw std::invalid_argument(
      formatString("Lidar \"%s\": DataFrame \"%s\" is not recognized; expected \"%s\" or \"%s\"",
                   sensor_name.c_str(), spec.data_frame.c_str(), kLidarVehicleInertialFrame,
                   kLidarSensorLocalFrame));
}

}  // namespace

LidarSensor::LidarSensor(const SensorSettings& settings, const std::string& simmode_name)
    : LidarSensor(settings.sensor_name, readLidarSpec(settings, simmode_name)) {}

// The name is copied into the base, not moved, because checkSpec still needs it for its messages.
LidarSensor::LidarSensor(std::string sensor_name, const LidarSpec& spec)
    : LidarBase(sensor_name), spec_(spec), data_frame_(checkSpec(sensor_name, spec)) {
  limiter_.setFrequency(spec_.update_frequency);
  limiter_.setStartupDelay(spec_.startup_delay);
}

void LidarSensor::update() {
  LidarBase::update();
  limiter_.update();
  if (limiter_.isDue()) {
    takeSample();
  }
}

// Repeats the base class's two lines and adds the configured channels, range and field of view,
// which come from the settings, not from the sample.
void LidarSensor::writeReport(ReportWriter& writer) {
  const LidarData& current = output();
  writer.writeValue("Lidar-Timestamp", static_cast<int64_t>(current.time_stamp));
  writer.writeValue("Lidar-NumPoints", static_cast<int64_t>(current.point_cloud.size() / 3));
  writer.writeValue("Lidar-NumChannels", static_cast<int64_t>(spec_.number_of_channels));
  writer.writeValue("Lidar-Range", spec_.range);
  writer.writeValue("Lidar-FOV-Upper", spec_.vertical_fov_upper);
  writer.writeValue("Lidar-FOV-Lower", spec_.vertical_fov_lower);
}

void LidarSensor::doReset() {
  limiter_.reset();
  // Set before the scan, so that the first sample after a reset does not cover time from before
  // it.
  last_time_ = globalClockNow();
  takeSample();
}

void LidarSensor::takeSample() {
  const TimePointNs now = globalClockNow();
  // Nanoseconds to seconds: 50000000 ns between samples gives 0.05 s.
  const double dt_s = static_cast<double>(now - last_time_) * 1e-9;
  last_time_ = now;
  // After the last publish these vectors hold the sample before it. Clearing drops those points
  // but keeps the capacity, so refilling need not allocate.
  sample_.point_cloud.clear();
  sample_.segmentation.clear();
  const BodyKinematics& body = groundTruthKinematics();
  const Pose3D body_pose(body.position, body.orientation);
  sample_.pose = composePose(spec_.relative_pose, body_pose);
  scan(spec_.relative_pose, body_pose, dt_s, sample_.point_cloud, sample_.segmentation);
  // The clock is read again after the scan, and the next interval is counted from this stamp, so
  // successive intervals match the differences between published time stamps.
  sample_.time_stamp = globalClockNow();
  last_time_ = sample_.time_stamp;
  // From here on sample_ holds the previous sample, so nothing may read it as the new one.
  publishOutput(sample_);
}

}  // namespace qalt
