#pragma once

#include <msgpack.hpp>

#include "corelib/foundation/geo_point.h"
#include "corelib/foundation/value_types.h"
#include "corelib/rpc/wire_object_builder.h"

namespace qalt {

// The geometry wire records, on which every other record is built. Each packs as a map of its
// fields in the order declared here; those that arrive in requests read a map by key
// (`unpack`: absent keys keep the record's value, undeclared ones are ignored) and convert back
// with `toCore`. Conversions go component by component and never normalise.

struct RpcVec3f {
  float x_val = 0;
  float y_val = 0;
  float z_val = 0;

  RpcVec3f() = default;
  explicit RpcVec3f(const Vec3f& v) : x_val(v.x()), y_val(v.y()), z_val(v.z()) {}

  msgpack::object pack(msgpack::zone& zone) const;
  void write(WireWriter& out) const;
  void unpack(const msgpack::object& value);
  Vec3f toCore() const { return Vec3f(x_val, y_val, z_val); }
};

// A record's fields for each of its forms: the tree, the written bytes and, of a fixed length,
// the bytes put in one step (see putFixedRecord).
template <typename Out>
constexpr auto packFields(const RpcVec3f& r, Out& out) {
  return wireMap(out, 3).add("x_val", r.x_val).add("y_val", r.y_val).add("z_val", r.z_val).build();
}
template <>
inline constexpr std::size_t kPutWireBytes<RpcVec3f> = fixedWireBytes<RpcVec3f>();
inline char* putWire(char* at, const RpcVec3f& value) {
  return putFixedRecord(at, value);
}

// Packed only, inside the 2-D box of a detection.
struct RpcVec2f {
  float x_val = 0;
  float y_val = 0;

  RpcVec2f() = default;
  explicit RpcVec2f(const Vec2f& v) : x_val(v.x()), y_val(v.y()) {}

  msgpack::object pack(msgpack::zone& zone) const;
};

// w first, in memory and on the wire; Quatf stores x, y, z, w, so both conversions go by name.
struct RpcQuatf {
  float w_val = 1;
  float x_val = 0;
  float y_val = 0;
  float z_val = 0;

  RpcQuatf() = default;
  explicit RpcQuatf(const Quatf& q) : w_val(q.w()), x_val(q.x()), y_val(q.y()), z_val(q.z()) {}

  msgpack::object pack(msgpack::zone& zone) const;
  void write(WireWriter& out) const;
  void unpack(const msgpack::object& value);
  Quatf toCore() const { return Quatf(w_val, x_val, y_val, z_val); }
};

template <typename Out>
constexpr auto packFields(const RpcQuatf& r, Out& out) {
  return wireMap(out, 4)
      .add("w_val", r.w_val)
      .add("x_val", r.x_val)
      .add("y_val", r.y_val)
      .add("z_val", r.z_val)
      .build();
}
template <>
inline constexpr std::size_t kPutWireBytes<RpcQuatf> = fixedWireBytes<RpcQuatf>();
inline char* putWire(char* at, const RpcQuatf& value) {
  return putFixedRecord(at, value);
}

struct RpcPose3D {
  RpcVec3f position;
  RpcQuatf orientation;

  RpcPose3D() = default;
  explicit RpcPose3D(const Pose3D& pose) : position(pose.position), orientation(pose.orientation) {}

  msgpack::object pack(msgpack::zone& zone) const;
  void unpack(const msgpack::object& value);
  Pose3D toCore() const { return Pose3D(position.toCore(), orientation.toCore()); }
};

// Latitude and longitude travel as float 64, the altitude as float 32.
struct RpcGeoPoint {
  double latitude = 0;
  double longitude = 0;
  float altitude = 0;

  RpcGeoPoint() = default;
  explicit RpcGeoPoint(const GeoPoint& point)
      : latitude(point.latitude), longitude(point.longitude), altitude(point.altitude) {}

  msgpack::object pack(msgpack::zone& zone) const;
  void write(WireWriter& out) const;
  void unpack(const msgpack::object& value);
  GeoPoint toCore() const { return GeoPoint(latitude, longitude, altitude); }
};

template <typename Out>
constexpr auto packFields(const RpcGeoPoint& r, Out& out) {
  return wireMap(out, 3)
      .add("latitude", r.latitude)
      .add("longitude", r.longitude)
      .add("altitude", r.altitude)
      .build();
}
template <>
inline constexpr std::size_t kPutWireBytes<RpcGeoPoint> = fixedWireBytes<RpcGeoPoint>();
inline char* putWire(char* at, const RpcGeoPoint& value) {
  return putFixedRecord(at, value);
}

}  // namespace qalt
