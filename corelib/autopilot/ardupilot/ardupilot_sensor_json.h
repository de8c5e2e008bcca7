#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corelib/foundation/rc_data.h"
#include "corelib/physics/sensor_set.h"
#include "corelib/sensors/gps_base.h"
#include "corelib/sensors/imu_base.h"

namespace qalt {

// The largest payload of one UDP datagram over IPv4.
inline constexpr size_t kMaxUdpPayload = 65507;

// What one sensor line to ArduPilot carries; absent members are left out of the line.
struct ArduPilotSensorFrame {
  uint64_t timestamp_us = 0;
  ImuData imu;
  std::optional<GpsData> gps;
  std::optional<RCData> rc;                     // the copter's, when it has a valid record
  std::optional<std::vector<float>> distances;  // when the vehicle has a distance sensor
  std::optional<std::vector<float>> lidar;      // x, y, z of each point, when it has a lidar
};

struct ArduPilotSensorText {
  std::string line;
  // Whole points of the lidar cloud that did not fit in one datagram and were left out.
  size_t dropped_points = 0;
};

// The JSON line ArduPilot reads: fixed member order, one space after each colon and none
// elsewhere, fixed-point numbers, a line feed after the closing brace. A lidar cloud is cut to
// the whole points that keep the line within `max_size` bytes.
ArduPilotSensorText formatArduPilotSensorJson(const ArduPilotSensorFrame& frame,
                                              size_t max_size = kMaxUdpPayload);

// The distances of the set's distance sensors that give their reading to an outside controller,
// in set order; empty when the set has none of that kind (then no member is written).
std::optional<std::vector<float>> externalDistances(const SensorSet& sensors);
// The point cloud of the first lidar that gives its reading to an outside controller; an empty
// cloud when none does, nothing when the set has no lidar.
std::optional<std::vector<float>> externalLidarCloud(const SensorSet& sensors);

}  // namespace qalt
