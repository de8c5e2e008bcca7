/*
 * Carries car controls and car state between the core types and msgpack maps. Controls go both
 * ways: unpack fills a record from a request's map and toCore hands it on, while the constructor
 * and pack serve the outgoing direction. State only goes out. Copying between records and core
 * types clamps nothing.
 */
#include "corelib/rpc/rpc_car_records.h"

#include "corelib/rpc/wire_key_table.h"
#include "corelib/rpc/wire_object_builder.h"

namespace qalt {

RpcCarControls::RpcCarControls(const CarControls& controls)
    : throttle(controls.throttle),
      steering(controls.steering),
      brake(controls.brake),
      handbrake(controls.handbrake),
      is_manual_gear(controls.is_manual_gear),
      manual_gear(controls.manual_gear),
      gear_immediate(controls.gear_immediate) {}

msgpack::object RpcCarControls::pack(msgpack::zone& zone) const {
  // The builder takes the entry count up front, so a new field needs both its own add and a higher
  // count.
  return WireMapBuilder(zone, 7)
      .add("throttle", throttle)
      .add("steering", steering)
      .add("brake", brake)
      .add("handbrake", handbrake)
      .add("is_manual_gear", is_manual_gear)
      .add("manual_gear", manual_gear)
      .add("gear_immediate", gear_immediate)
      .build();
}

// Fills the record in place, so the declared defaults stand in for absent keys only on a freshly
// constructed record; a reused one keeps its earlier values. A fresh record given just a throttle
// of 0.5 ends with steering 0 and gear_immediate true.
void RpcCarControls::unpack(const msgpack::object& value) {
  const WireKeyTable keys(value);
  keys.read("throttle", throttle);
  keys.read("steering", steering);
  keys.read("brake", brake);
  keys.read("handbrake", handbrake);
  keys.read("is_manual_gear", is_manual_gear);
  keys.read("manual_gear", manual_gear);
  keys.read("gear_immediate", gear_immediate);
}

CarControls RpcCarControls::toCore() const {
  CarControls controls;
  controls.throttle = throttle;
  controls.steering = steering;
  controls.brake = brake;
  controls.handbrake = handbrake;
  controls.is_manual_gear = is_manual_gear;
  controls.manual_gear = manual_gear;
  controls.gear_immediate = gear_immediate;
  return controls;
}

RpcCarState::RpcCarState(const CarState& state)
    : speed(state.speed),
      gear(state.gear),
      rpm(state.rpm),
      maxrpm(state.maxrpm),
      handbrake(state.handbrake),
      kinematics_estimated(state.kinematics_estimated),
      timestamp(state.timestamp) {}

msgpack::object RpcCarState::pack(msgpack::zone& zone) const {
  return WireMapBuilder(zone, 7)
      .add("speed", speed)
      .add("gear", gear)
      .add("rpm", rpm)
      .add("maxrpm", maxrpm)
      .add("handbrake", handbrake)
      .add("kinematics_estimated", kinematics_estimated)
      .add("timestamp", timestamp)
      .build();
}

}  // namespace qalt
