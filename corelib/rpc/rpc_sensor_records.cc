/*
 * Turns sensor readings into wire records and packs those for a reply. A converting constructor
 * fills a record in one step, and the const pack then builds a msgpack map from it in the caller's
 * zone. A field that is itself a record, such as a pose or a vector, becomes a map inside that
 * map. No value is checked or scaled here.
 */
#include "corelib/rpc/rpc_sensor_records.h"

#include "corelib/rpc/wire_object_builder.h"

namespace qalt {

RpcImuData::RpcImuData(const ImuData& data)
    : time_stamp(data.time_stamp),
      orientation(data.orientation),
      angular_velocity(data.angular_velocity),
      linear_acceleration(data.linear_acceleration) {}

msgpack::object RpcImuData::pack(msgpack::zone& zone) const {
  // The 4 equals the number of add calls below, and the order of those calls is the order of the
  // keys on the wire. The API reference test compares both names and order with docs/api.md, so a
  // new, renamed or moved key has to change there too.
  return WireMapBuilder(zone, 4)
      .add("time_stamp", time_stamp)
      .add("orientation", orientation)
      .add("angular_velocity", angular_velocity)
      .add("linear_acceleration", linear_acceleration)
      .build();
}

RpcBarometerData::RpcBarometerData(const BarometerData& data)
    : time_stamp(data.time_stamp),
      altitude(data.altitude),
      pressure(data.pressure),
      qnh(data.qnh) {}

msgpack::object RpcBarometerData::pack(msgpack::zone& zone) const {
  return WireMapBuilder(zone, 4)
      .add("time_stamp", time_stamp)
      .add("altitude", altitude)
      .add("pressure", pressure)
      .add("qnh", qnh)
      .build();
}

RpcMagnetometerData::RpcMagnetometerData(const MagnetometerData& data)
    : time_stamp(data.time_stamp),
      magnetic_field_body(data.magnetic_field_body),
      magnetic_field_covariance(data.magnetic_field_covariance) {}

msgpack::object RpcMagnetometerData::pack(msgpack::zone& zone) const {
  return WireMapBuilder(zone, 3)
      .add("time_stamp", time_stamp)
      .add("magnetic_field_body", magnetic_field_body)
      .add("magnetic_field_covariance", magnetic_field_covariance)
      .build();
}

// The cast narrows the fix type to 8 bits: 3 stays 3, while 256 would arrive as 0.
RpcGnssFix::RpcGnssFix(const GnssFix& fix)
    : geo_point(fix.geo_point),
      eph(fix.eph),
      epv(fix.epv),
      velocity(fix.velocity),
      fix_type(static_cast<uint8_t>(fix.fix_type)),
      time_utc(fix.time_utc) {}

msgpack::object RpcGnssFix::pack(msgpack::zone& zone) const {
  return WireMapBuilder(zone, 6)
      .add("geo_point", geo_point)
      .add("eph", eph)
      .add("epv", epv)
      .add("velocity", velocity)
      .add("fix_type", fix_type)
      .add("time_utc", time_utc)
      .build();
}

RpcGpsData::RpcGpsData(const GpsData& data)
    : time_stamp(data.time_stamp), gnss(data.gnss), is_valid(data.is_valid) {}

msgpack::object RpcGpsData::pack(msgpack::zone& zone) const {
  // The fix is packed whatever is_valid says, so a reader has to look at the flag before using the
  // nested map.
  return WireMapBuilder(zone, 3)
      .add("time_stamp", time_stamp)
      .add("gnss", gnss)
      .add("is_valid", is_valid)
      .build();
}

RpcDistanceSensorData::RpcDistanceSensorData(const DistanceSensorData& data)
    : time_stamp(data.time_stamp),
      distance(data.distance),
      min_distance(data.min_distance),
      max_distance(data.max_distance),
      relative_pose(data.relative_pose) {}

msgpack::object RpcDistanceSensorData::pack(msgpack::zone& zone) const {
  return WireMapBuilder(zone, 5)
      .add("time_stamp", time_stamp)
      .add("distance", distance)
      .add("min_distance", min_distance)
      .add("max_distance", max_distance)
      .add("relative_pose", relative_pose)
      .build();
}

RpcLidarData::RpcLidarData(const LidarData& data)
    : time_stamp(data.time_stamp),
      point_cloud(data.point_cloud),
      pose(data.pose),
      segmentation(data.segmentation) {}

msgpack::object RpcLidarData::pack(msgpack::zone& zone) const {
  // An empty cloud or segmentation still gets its key, so the map has four entries for every scan.
  return WireMapBuilder(zone, 4)
      .add("time_stamp", time_stamp)
      .add("point_cloud", point_cloud)
      .add("pose", pose)
      .add("segmentation", segmentation)
      .build();
}

}  // namespace qalt
