#include "corelib/rpc/rpc_multirotor_records.h"

#include "corelib/rpc/record_list_conversions.h"
#include "corelib/rpc/wire_key_table.h"
#include "corelib/rpc/wire_object_builder.h"

namespace qalt {

msgpack::object RpcRotorOutput::pack(msgpack::zone& zone) const {
  return WireMapBuilder(zone, 3)
      .add("thrust", thrust)
      .add("torque_scaler", torque_scaler)
      .add("speed", speed)
      .build();
}

RpcRotorStates::RpcRotorStates(const RotorStates& states)
    : rotors(toRpcList<RpcRotorOutput>(states.rotors)), timestamp(states.timestamp) {}

msgpack::object RpcRotorStates::pack(msgpack::zone& zone) const {
  return WireMapBuilder(zone, 2).add("rotors", rotors).add("timestamp", timestamp).build();
}

RpcRCData::RpcRCData(const RCData& data)
    : timestamp(data.timestamp),
      pitch(data.pitch),
      roll(data.roll),
      throttle(data.throttle),
      yaw(data.yaw),
      left_z(data.left_z),
      right_z(data.right_z),
      switches(data.switches),
      vendor_id(data.vendor_id),
      is_initialized(data.is_initialized),
      is_valid(data.is_valid) {}

namespace {

// A record's fields for both of its forms, the tree and the written bytes.
template <typename Out>
auto packFields(const RpcRCData& r, Out& out) {
  return wireMap(out, 11)
      .add("timestamp", r.timestamp)
      .add("pitch", r.pitch)
      .add("roll", r.roll)
      .add("throttle", r.throttle)
      .add("yaw", r.yaw)
      .add("left_z", r.left_z)
      .add("right_z", r.right_z)
      .add("switches", static_cast<uint32_t>(r.switches))
      .add("vendor_id", r.vendor_id)
      .add("is_initialized", r.is_initialized)
      .add("is_valid", r.is_valid)
      .build();
}

}  // namespace

msgpack::object RpcRCData::pack(msgpack::zone& zone) const {
  return packFields(*this, zone);
}

void RpcRCData::write(WireWriter& out) const {
  packFields(*this, out);
}

void RpcRCData::unpack(const msgpack::object& value) {
  const WireKeyTable keys(value);
  keys.read("timestamp", timestamp);
  keys.read("pitch", pitch);
  keys.read("roll", roll);
  keys.read("throttle", throttle);
  keys.read("yaw", yaw);
  keys.read("left_z", left_z);
  keys.read("right_z", right_z);
  keys.read("switches", switches);
  keys.read("vendor_id", vendor_id);
  keys.read("is_initialized", is_initialized);
  keys.read("is_valid", is_valid);
}

RCData RpcRCData::toCore() const {
  RCData data;
  data.timestamp = timestamp;
  data.pitch = pitch;
  data.roll = roll;
  data.throttle = throttle;
  data.yaw = yaw;
  data.left_z = left_z;
  data.right_z = right_z;
  data.switches = switches;
  data.vendor_id = vendor_id;
  data.is_initialized = is_initialized;
  data.is_valid = is_valid;
  return data;
}

void RpcYawTarget::unpack(const msgpack::object& value) {
  const WireKeyTable keys(value);
  keys.read("is_rate", is_rate);
  keys.read("yaw_or_rate", yaw_or_rate);
}

RpcMultirotorState::RpcMultirotorState(const MultirotorState& state)
    : collision(state.collision),
      kinematics_estimated(state.kinematics_estimated),
      gps_location(state.gps_location),
      timestamp(state.timestamp),
      landed_state(static_cast<uint32_t>(state.landed_state)),
      rc_data(state.rc_data) {}

namespace {

template <typename Out>
auto packFields(const RpcMultirotorState& r, Out& out) {
  return wireMap(out, 6)
      .add("collision", r.collision)
      .add("kinematics_estimated", r.kinematics_estimated)
      .add("gps_location", r.gps_location)
      .add("timestamp", r.timestamp)
      .add("landed_state", r.landed_state)
      .add("rc_data", r.rc_data)
      .build();
}

}  // namespace

msgpack::object RpcMultirotorState::pack(msgpack::zone& zone) const {
  return packFields(*this, zone);
}

void RpcMultirotorState::write(WireWriter& out) const {
  packFields(*this, out);
}

}  // namespace qalt
