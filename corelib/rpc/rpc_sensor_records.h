#pragma once

#include <cstdint>
#include <vector>

#include <msgpack.hpp>

#include "corelib/foundation/clock_types.h"
#include "corelib/rpc/rpc_geometry_records.h"
#include "corelib/sensors/barometer_base.h"
#include "corelib/sensors/distance_sensor_base.h"
#include "corelib/sensors/gps_base.h"
#include "corelib/sensors/imu_base.h"
#include "corelib/sensors/lidar_base.h"
#include "corelib/sensors/magnetometer_base.h"

namespace qalt {

// The wire records of the six sensor outputs, packed only, each in the order declared here.
// Time stamps are nanoseconds of the global clock; lists are copied whole.

struct RpcImuData {
  TimePointNs time_stamp = 0;
  RpcQuatf orientation;
  RpcVec3f angular_velocity;
  RpcVec3f linear_acceleration;

  RpcImuData() = default;
  explicit RpcImuData(const ImuData& data);

  msgpack::object pack(msgpack::zone& zone) const;
};

struct RpcBarometerData {
  TimePointNs time_stamp = 0;
  float altitude = 0;  // m
  float pressure = 0;  // Pa
  float qnh = 0;       // hPa

  RpcBarometerData() = default;
  explicit RpcBarometerData(const BarometerData& data);

  msgpack::object pack(msgpack::zone& zone) const;
};

struct RpcMagnetometerData {
  TimePointNs time_stamp = 0;
  RpcVec3f magnetic_field_body;
  std::vector<float> magnetic_field_covariance;

  RpcMagnetometerData() = default;
  explicit RpcMagnetometerData(const MagnetometerData& data);

  msgpack::object pack(msgpack::zone& zone) const;
};

// Travels only inside the GPS record; the fix type as its 8-bit value.
struct RpcGnssFix {
  RpcGeoPoint geo_point;
  float eph = 0;
  float epv = 0;
  RpcVec3f velocity;
  uint8_t fix_type = 0;
  uint64_t time_utc = 0;

  RpcGnssFix() = default;
  explicit RpcGnssFix(const GnssFix& fix);

  msgpack::object pack(msgpack::zone& zone) const;
};

struct RpcGpsData {
  TimePointNs time_stamp = 0;
  RpcGnssFix gnss;
  bool is_valid = false;

  RpcGpsData() = default;
  explicit RpcGpsData(const GpsData& data);

  msgpack::object pack(msgpack::zone& zone) const;
};

struct RpcDistanceSensorData {
  TimePointNs time_stamp = 0;
  float distance = 0;      // m
  float min_distance = 0;  // m
  float max_distance = 0;  // m
  RpcPose3D relative_pose;

  RpcDistanceSensorData() = default;
  explicit RpcDistanceSensorData(const DistanceSensorData& data);

  msgpack::object pack(msgpack::zone& zone) const;
};

struct RpcLidarData {
  TimePointNs time_stamp = 0;
  std::vector<float> point_cloud;
  RpcPose3D pose;
  std::vector<int32_t> segmentation;

  RpcLidarData() = default;
  explicit RpcLidarData(const LidarData& data);

  msgpack::object pack(msgpack::zone& zone) const;
};

}  // namespace qalt
