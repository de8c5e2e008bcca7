#include "corelib/rpc/rpc_multirotor_records.h"

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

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

namespace {

// Bit for bit, so that a cached record's bytes stand for exactly the values they were written
// from: a float's sign of zero and NaN payload reach the wire.
template <typename T>
bool sameBits(const T& a, const T& b) {
  static_assert(std::is_trivially_copyable_v<T>);
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}
bool sameBits(const RpcVec3f& a, const RpcVec3f& b) {
  return sameBits(a.x_val, b.x_val) && sameBits(a.y_val, b.y_val) && sameBits(a.z_val, b.z_val);
}
bool sameBits(const RpcQuatf& a, const RpcQuatf& b) {
  return sameBits(a.w_val, b.w_val) && sameBits(a.x_val, b.x_val) && sameBits(a.y_val, b.y_val) &&
         sameBits(a.z_val, b.z_val);
}

bool sameBits(const RpcCollisionInfo& a, const RpcCollisionInfo& b) {
  return a.has_collided == b.has_collided && sameBits(a.normal, b.normal) &&
         sameBits(a.impact_point, b.impact_point) && sameBits(a.position, b.position) &&
         sameBits(a.penetration_depth, b.penetration_depth) && a.time_stamp == b.time_stamp &&
         a.object_id == b.object_id && a.object_name == b.object_name;
}

bool sameBits(const RpcBodyKinematics& a, const RpcBodyKinematics& b) {
  return sameBits(a.position, b.position) && sameBits(a.orientation, b.orientation) &&
         sameBits(a.linear_velocity, b.linear_velocity) &&
         sameBits(a.angular_velocity, b.angular_velocity) &&
         sameBits(a.linear_acceleration, b.linear_acceleration) &&
         sameBits(a.angular_acceleration, b.angular_acceleration);
}

bool sameBits(const RpcRCData& a, const RpcRCData& b) {
  return a.timestamp == b.timestamp && sameBits(a.pitch, b.pitch) && sameBits(a.roll, b.roll) &&
         sameBits(a.throttle, b.throttle) && sameBits(a.yaw, b.yaw) &&
         sameBits(a.left_z, b.left_z) && sameBits(a.right_z, b.right_z) &&
         a.switches == b.switches && a.is_initialized == b.is_initialized &&
         a.is_valid == b.is_valid && a.vendor_id == b.vendor_id;
}

// Everything a state's bytes come from but its timestamp, which the clock moves at every call.
bool sameButTimestamp(const RpcMultirotorState& a, const RpcMultirotorState& b) {
  return a.landed_state == b.landed_state &&
         sameBits(a.kinematics_estimated, b.kinematics_estimated) &&
         sameBits(a.gps_location.latitude, b.gps_location.latitude) &&
         sameBits(a.gps_location.longitude, b.gps_location.longitude) &&
         sameBits(a.gps_location.altitude, b.gps_location.altitude) &&
         sameBits(a.rc_data, b.rc_data) && sameBits(a.collision, b.collision);
}

// A thread's last state written, as the bytes before its timestamp's value and those after.
// A client asks far more often than the physics steps, so most calls find the state as it was
// and put its bytes at once, which writing field by field cost a fifth of a state query.
struct WrittenState {
  bool valid = false;
  RpcMultirotorState values;
  std::string before;  // the map's header, the first three fields and the timestamp's key
  std::string after;   // the last two fields
};

// A record with strings longer than this is written afresh: a thread keeps no long copy.
constexpr std::size_t kCachedStringBytes = 64;

void writeKey(WireWriter& out, std::string_view key) {
  writeWire(out, key);
}

}  // namespace

void RpcMultirotorState::write(WireWriter& out) const {
  thread_local WrittenState last;
  if (last.valid && sameButTimestamp(*this, last.values)) {
    char* start = out.reserve(last.before.size() + kPutWireIntegerBytes + last.after.size());
    std::memcpy(start, last.before.data(), last.before.size());
    char* at = putWireInteger(start + last.before.size(), timestamp);
    std::memcpy(at, last.after.data(), last.after.size());
    out.commit(static_cast<std::size_t>(at - start) + last.after.size());
    return;
  }
  // The same fields in the same order as packFields, so the same bytes as the tree's.
  const std::size_t start = out.size();
  *out.reserve(1) = static_cast<char>(0x86);  // a fixmap of six
  out.commit(1);
  writeKey(out, "collision");
  writeWire(out, collision);
  writeKey(out, "kinematics_estimated");
  writeWire(out, kinematics_estimated);
  writeKey(out, "gps_location");
  writeWire(out, gps_location);
  writeKey(out, "timestamp");
  const std::size_t before_end = out.size();
  writeWire(out, timestamp);
  const std::size_t after_start = out.size();
  writeKey(out, "landed_state");
  writeWire(out, landed_state);
  writeKey(out, "rc_data");
  writeWire(out, rc_data);
  if (collision.object_name.size() > kCachedStringBytes ||
      rc_data.vendor_id.size() > kCachedStringBytes) {
    last.valid = false;
    return;
  }
  last.values = *this;
  last.before.assign(out.data() + start, before_end - start);
  last.after.assign(out.data() + after_start, out.size() - after_start);
  last.valid = true;
}

}  // namespace qalt
