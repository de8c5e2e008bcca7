#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "corelib/control/multirotor_api_types.h"
#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/rc_data.h"
#include "corelib/rpc/rpc_body_state_records.h"
#include "corelib/rpc/rpc_geometry_records.h"

namespace qalt {

// The wire records of the multirotor server: the rotor outputs and the state it sends, and the
// remote-control and yaw maps it reads. Each packs as a map of its fields in the order declared;
// the readers take a map by key (absent keys keep the record's value, others are ignored).

struct RpcRotorOutput {
  float thrust = 0;
  float torque_scaler = 0;
  float speed = 0;

  RpcRotorOutput() = default;
  explicit RpcRotorOutput(const RotorOutput& output)
      : thrust(output.thrust), torque_scaler(output.torque_scaler), speed(output.speed) {}

  msgpack::object pack(msgpack::zone& zone) const;
};

struct RpcRotorStates {
  std::vector<RpcRotorOutput> rotors;  // rotor index order
  TimePointNs timestamp = 0;

  RpcRotorStates() = default;
  explicit RpcRotorStates(const RotorStates& states);

  msgpack::object pack(msgpack::zone& zone) const;
};

// "timestamp" takes only a non-negative integer, "switches" only 0 to 65535, the flags only
// booleans, "vendor_id" a str or bin, the sticks any number.
struct RpcRCData {
  TimePointNs timestamp = 0;
  float pitch = 0;
  float roll = 0;
  float throttle = 0;
  float yaw = 0;
  float left_z = 0;
  float right_z = 0;
  uint16_t switches = 0;
  std::string vendor_id;
  bool is_initialized = false;
  bool is_valid = false;

  RpcRCData() = default;
  explicit RpcRCData(const RCData& data);

  msgpack::object pack(msgpack::zone& zone) const;
  void write(WireWriter& out) const;
  void unpack(const msgpack::object& value);
  // Every field as read: no flag is set or derived on the way.
  RCData toCore() const;
};

// Read only. A map without "is_rate" is a rate; "is_rate" must be a boolean.
struct RpcYawTarget {
  bool is_rate = true;
  float yaw_or_rate = 0;  // degrees, or degrees per second

  void unpack(const msgpack::object& value);
  YawTarget toCore() const { return YawTarget(is_rate, yaw_or_rate); }
};

// Six entries; the snapshot's readiness and arm check stay inside the system.
struct RpcMultirotorState {
  RpcCollisionInfo collision;
  RpcBodyKinematics kinematics_estimated;
  RpcGeoPoint gps_location;
  TimePointNs timestamp = 0;
  uint32_t landed_state = 0;  // 0 landed, 1 flying
  RpcRCData rc_data;

  RpcMultirotorState() = default;
  explicit RpcMultirotorState(const MultirotorState& state);

  msgpack::object pack(msgpack::zone& zone) const;
  void write(WireWriter& out) const;
};

}  // namespace qalt
