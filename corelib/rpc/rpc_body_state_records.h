#pragma once

#include <cstdint>
#include <string>

#include <msgpack.hpp>

#include "corelib/foundation/clock_types.h"
#include "corelib/physics/collision_info.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/rpc/rpc_geometry_records.h"

namespace qalt {

// The wire records of a body's state: its kinematics (also read from requests), its local
// environment and its last collision. Packed in the order declared, except the collision record.

// The pose travels as two entries, not as a nested pose.
struct RpcBodyKinematics {
  RpcVec3f position;
  RpcQuatf orientation;
  RpcVec3f linear_velocity;
  RpcVec3f angular_velocity;
  RpcVec3f linear_acceleration;
  RpcVec3f angular_acceleration;

  RpcBodyKinematics() = default;
  explicit RpcBodyKinematics(const BodyKinematics& state);

  msgpack::object pack(msgpack::zone& zone) const;
  void write(WireWriter& out) const;
  void unpack(const msgpack::object& value);
  BodyKinematics toCore() const;
};

struct RpcLocalEnvironment {
  RpcVec3f position;
  RpcGeoPoint geo_point;
  RpcVec3f gravity;        // m/s^2
  float air_pressure = 0;  // Pa
  float temperature = 0;   // K
  float air_density = 0;   // kg/m^3

  RpcLocalEnvironment() = default;
  explicit RpcLocalEnvironment(const LocalEnvironment& environment);

  msgpack::object pack(msgpack::zone& zone) const;
};

// Packs "has_collided", "penetration_depth", "time_stamp", the three vectors, "object_name",
// "object_id"; the core record's collision count stays inside the system.
struct RpcCollisionInfo {
  bool has_collided = false;
  RpcVec3f normal;
  RpcVec3f impact_point;
  RpcVec3f position;
  float penetration_depth = 0;
  TimePointNs time_stamp = 0;
  std::string object_name;
  int32_t object_id = -1;

  RpcCollisionInfo() = default;
  explicit RpcCollisionInfo(const CollisionInfo& info);

  msgpack::object pack(msgpack::zone& zone) const;
  void write(WireWriter& out) const;
};

}  // namespace qalt
