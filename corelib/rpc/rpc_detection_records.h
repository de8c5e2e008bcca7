#pragma once

#include <string>

#include <msgpack.hpp>

#include "corelib/api/detected_object.h"
#include "corelib/rpc/rpc_geometry_records.h"
#include "corelib/rpc/wire_object_builder.h"

namespace qalt {

// The records of one detection, packed only.

// A box as the map "min", "max": RpcBox2D of Box2D, RpcBox3D of Box3D.
template <typename Corner, typename CoreBox>
struct RpcBox {
  Corner min;
  Corner max;

  RpcBox() = default;
  explicit RpcBox(const CoreBox& box) : min(box.min), max(box.max) {}

  msgpack::object pack(msgpack::zone& zone) const {
    return WireMapBuilder(zone, 2).add("min", min).add("max", max).build();
  }
};
using RpcBox2D = RpcBox<RpcVec2f, Box2D>;
using RpcBox3D = RpcBox<RpcVec3f, Box3D>;

struct RpcDetectedObject {
  std::string name;
  RpcGeoPoint geo_point;
  RpcBox2D box2D;
  RpcBox3D box3D;
  RpcPose3D relative_pose;

  RpcDetectedObject() = default;
  explicit RpcDetectedObject(const DetectedObject& object);

  msgpack::object pack(msgpack::zone& zone) const;
};

}  // namespace qalt
