/*
 * Converts body kinematics, local environment and collision data between core structures and
 * msgpack maps. Constructors copy core values into wire records, and pack or write turns the
 * records into output. Kinematics also goes the other way, through unpack and then toCore. For
 * kinematics and collisions one template lists the fields for both output forms, so the two cannot
 * drift apart in keys or order.
 */
#include "corelib/rpc/rpc_body_state_records.h"

#include "corelib/rpc/wire_key_table.h"
#include "corelib/rpc/wire_object_builder.h"

namespace qalt {

RpcBodyKinematics::RpcBodyKinematics(const BodyKinematics& state)
    : position(state.position),
      orientation(state.orientation),
      linear_velocity(state.linear_velocity),
      angular_velocity(state.angular_velocity),
      linear_acceleration(state.linear_acceleration),
      angular_acceleration(state.angular_acceleration) {}

namespace {

// A record's fields for both of its forms, the tree and the written bytes.
template <typename Out>
auto packFields(const RpcBodyKinematics& r, Out& out) {
  // The number is the count of entries that follow and has to change with them, since a msgpack
  // map states its size ahead of its content.
  return wireMap(out, 6)
      .add("position", r.position)
      .add("orientation", r.orientation)
      .add("linear_velocity", r.linear_velocity)
      .add("angular_velocity", r.angular_velocity)
      .add("linear_acceleration", r.linear_acceleration)
      .add("angular_acceleration", r.angular_acceleration)
      .build();
}

}  // namespace

// The type of the second argument picks the form: a zone yields an object tree here, a WireWriter
// yields bytes in write, which has no use for the builder's result.
msgpack::object RpcBodyKinematics::pack(msgpack::zone& zone) const {
  return packFields(*this, zone);
}

void RpcBodyKinematics::write(WireWriter& out) const {
  packFields(*this, out);
}

// Fields are fetched by key, so the strings must equal those in packFields. A new field needs an
// entry there, here, in the constructor and in toCore.
void RpcBodyKinematics::unpack(const msgpack::object& value) {
  const WireKeyTable keys(value);
  keys.read("position", position);
  keys.read("orientation", orientation);
  keys.read("linear_velocity", linear_velocity);
  keys.read("angular_velocity", angular_velocity);
  keys.read("linear_acceleration", linear_acceleration);
  keys.read("angular_acceleration", angular_acceleration);
}

BodyKinematics RpcBodyKinematics::toCore() const {
  BodyKinematics state;
  state.position = position.toCore();
  state.orientation = orientation.toCore();
  state.linear_velocity = linear_velocity.toCore();
  state.angular_velocity = angular_velocity.toCore();
  state.linear_acceleration = linear_acceleration.toCore();
  state.angular_acceleration = angular_acceleration.toCore();
  return state;
}

RpcLocalEnvironment::RpcLocalEnvironment(const LocalEnvironment& environment)
    : position(environment.position),
      geo_point(environment.geo_point),
      gravity(environment.gravity),
      air_pressure(environment.air_pressure),
      temperature(environment.temperature),
      air_density(environment.air_density) {}

// This record has the tree form alone, so it uses the zone builder directly instead of a shared
// template.
msgpack::object RpcLocalEnvironment::pack(msgpack::zone& zone) const {
  return WireMapBuilder(zone, 6)
      .add("position", position)
      .add("geo_point", geo_point)
      .add("gravity", gravity)
      .add("air_pressure", air_pressure)
      .add("temperature", temperature)
      .add("air_density", air_density)
      .build();
}

RpcCollisionInfo::RpcCollisionInfo(const CollisionInfo& info)
    : has_collided(info.has_collided),
      normal(info.normal),
      impact_point(info.impact_point),
      position(info.position),
      penetration_depth(info.penetration_depth),
      time_stamp(info.time_stamp),
      object_name(info.object_name),
      object_id(info.object_id) {}

namespace {

template <typename Out>
auto packFields(const RpcCollisionInfo& r, Out& out) {
  // Depth and time stamp go ahead of the vectors, unlike in the struct, so reordering the members
  // does not change the wire order.
  return wireMap(out, 8)
      .add("has_collided", r.has_collided)
      .add("penetration_depth", r.penetration_depth)
      .add("time_stamp", r.time_stamp)
      .add("normal", r.normal)
      .add("impact_point", r.impact_point)
      .add("position", r.position)
      .add("object_name", r.object_name)
      .add("object_id", r.object_id)
      .build();
}

}  // namespace

msgpack::object RpcCollisionInfo::pack(msgpack::zone& zone) const {
  return packFields(*this, zone);
}

void RpcCollisionInfo::write(WireWriter& out) const {
  packFields(*this, out);
}

}  // namespace qalt
