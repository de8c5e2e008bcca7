#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/settings/sensors/lidar_spec.h"
#include "corelib/physics/rate_limiter.h"
#include "corelib/sensors/lidar_base.h"

namespace qalt {

// The frames a lidar reports its points in: the NED frame of the vehicle's kinematics
// ("VehicleInertialFrame") or the sensor's own frame ("SensorLocalFrame").
enum class DataFrameKind { kVehicleInertialFrame, kSensorLocalFrame };

// A rotating multi-channel laser scanner mounted at a fixed pose on its body. At each firing of
// its rate limiter it scans (`scan`, supplied by a subclass) over the time since the previous
// sample and publishes the points; there is no latency queue. Reset and updated on the physics
// thread.
class LidarSensor : public LidarBase {
 public:
  // At most this many lasers per sample; more are capped with an on-screen message. So no more
  // channels than this can each get a laser.
  static constexpr uint32_t kMaxPointsPerScan = 100000;

  // Parameters from the record's settings; simmode_name decides the default vertical field of
  // view and mounting height. Throws std::invalid_argument naming the setting for an unknown
  // "DataFrame", no channels, more channels than a sample has lasers, or a negative count; a key
  // of the wrong JSON type raises its type error.
  LidarSensor(const SensorSettings& settings, const std::string& simmode_name);
  // Throws std::invalid_argument as above for a spec made in code.
  LidarSensor(std::string sensor_name, const LidarSpec& spec);

  void update() override;
  // "Lidar-Timestamp", "Lidar-NumPoints", "Lidar-NumChannels", "Lidar-Range", "Lidar-FOV-Upper",
  // "Lidar-FOV-Lower".
  void writeReport(ReportWriter& writer) override;

  const LidarSpec& getSpec() const { return spec_; }
  DataFrameKind getDataFrame() const { return data_frame_; }

 protected:
  // Restarts the limiter and takes a sample over no time (so no points).
  void doReset() override;

  // Fills points (x, y, z per point, metres, in the data frame) and one segmentation ID per
  // point for the lasers fired in the dt seconds since the previous sample, by a body at
  // body_pose carrying the sensor at relative_pose. Both lists come in empty.
  virtual void scan(const Pose3D& relative_pose, const Pose3D& body_pose, double dt_s,
                    std::vector<float>& points, std::vector<int32_t>& segmentation) = 0;

 private:
  void takeSample();

  LidarSpec spec_;
  DataFrameKind data_frame_;
  // The sample being filled; its lists are reused from sample to sample.
  LidarData sample_;
  RateLimiter limiter_;
  TimePointNs last_time_ = 0;
};

}  // namespace qalt
