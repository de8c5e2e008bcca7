#pragma once

#include <cstdint>

#include <msgpack.hpp>

#include "corelib/control/car_api_types.h"
#include "corelib/foundation/clock_types.h"
#include "corelib/rpc/rpc_body_state_records.h"

namespace qalt {

// The wire records of the car server. Each packs as a map of its seven fields in the order
// declared.

// Read from "setCarControls": a map by key, absent keys keep the defaults below (so
// "gear_immediate" reads true), others are ignored; the flags take only booleans and
// "manual_gear" only a 32-bit signed integer.
struct RpcCarControls {
  float throttle = 0;
  float steering = 0;
  float brake = 0;
  bool handbrake = false;
  bool is_manual_gear = false;
  int32_t manual_gear = 0;
  bool gear_immediate = true;

  RpcCarControls() = default;
  explicit RpcCarControls(const CarControls& controls);

  msgpack::object pack(msgpack::zone& zone) const;
  void unpack(const msgpack::object& value);
  CarControls toCore() const;
};

// Written only: the server never reads a car state.
struct RpcCarState {
  float speed = 0;
  int32_t gear = 0;
  float rpm = 0;
  float maxrpm = 0;
  bool handbrake = false;
  RpcBodyKinematics kinematics_estimated;
  TimePointNs timestamp = 0;

  RpcCarState() = default;
  explicit RpcCarState(const CarState& state);

  msgpack::object pack(msgpack::zone& zone) const;
};

}  // namespace qalt
