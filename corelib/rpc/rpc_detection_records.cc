/*
 * Copies a detected object into its wire record and packs that as a five-entry map. The point,
 * boxes and pose are converted by the constructors of their own records, which also define their
 * nested layout.
 */
#include "corelib/rpc/rpc_detection_records.h"

#include "corelib/rpc/wire_object_builder.h"

namespace qalt {

RpcDetectedObject::RpcDetectedObject(const DetectedObject& object)
    : name(object.name),
      geo_point(object.geo_point),
      box2D(object.box2D),
      box3D(object.box3D),
      relative_pose(object.relative_pose) {}

msgpack::object RpcDetectedObject::pack(msgpack::zone& zone) const {
  return WireMapBuilder(zone, 5)
      .add("name", name)
      .add("geo_point", geo_point)
      .add("box2D", box2D)
      .add("box3D", box3D)
      .add("relative_pose", relative_pose)
      .build();
}

}  // namespace qalt
