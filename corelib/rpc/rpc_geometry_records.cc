/*
 * Packs the basic geometry records as msgpack maps and reads them back by key. Vectors,
 * quaternions and geo points take both output forms, tree and bytes, from one field list in the
 * header, so keys and order agree between the two.
 */
#include "corelib/rpc/rpc_geometry_records.h"

#include "corelib/rpc/wire_key_table.h"
#include "corelib/rpc/wire_object_builder.h"

namespace qalt {

msgpack::object RpcVec3f::pack(msgpack::zone& zone) const {
  return packFields(*this, zone);
}

void RpcVec3f::write(WireWriter& out) const {
  writeWire(out, *this);
}

void RpcVec3f::unpack(const msgpack::object& value) {
  const WireKeyTable keys(value);
  keys.read("x_val", x_val);
  keys.read("y_val", y_val);
  keys.read("z_val", z_val);
}

msgpack::object RpcVec2f::pack(msgpack::zone& zone) const {
  return WireMapBuilder(zone, 2).add("x_val", x_val).add("y_val", y_val).build();
}

msgpack::object RpcQuatf::pack(msgpack::zone& zone) const {
  return packFields(*this, zone);
}

void RpcQuatf::write(WireWriter& out) const {
  writeWire(out, *this);
}

// Components are read independently and the result is not rescaled: a default record given only
// x_val 1 becomes w 1, x 1, y 0, z 0, which is not of unit length.
void RpcQuatf::unpack(const msgpack::object& value) {
  const WireKeyTable keys(value);
  keys.read("w_val", w_val);
  keys.read("x_val", x_val);
  keys.read("y_val", y_val);
  keys.read("z_val", z_val);
}

msgpack::object RpcPose3D::pack(msgpack::zone& zone) const {
  return WireMapBuilder(zone, 2).add("position", position).add("orientation", orientation).build();
}

// Either part may be missing: on a default pose, a map with only a position leaves the orientation
// at identity, w 1 and the rest 0.
void RpcPose3D::unpack(const msgpack::object& value) {
  const WireKeyTable keys(value);
  keys.read("position", position);
  keys.read("orientation", orientation);
}

msgpack::object RpcGeoPoint::pack(msgpack::zone& zone) const {
  return packFields(*this, zone);
}

void RpcGeoPoint::write(WireWriter& out) const {
  writeWire(out, *this);
}

void RpcGeoPoint::unpack(const msgpack::object& value) {
  const WireKeyTable keys(value);
  keys.read("latitude", latitude);
  keys.read("longitude", longitude);
  keys.read("altitude", altitude);
}

}  // namespace qalt
