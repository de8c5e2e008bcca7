/*
 * Copies a camera's pose, field of view and projection into wire records and packs them as msgpack
 * objects. The projection is a record nested in the camera's, and its matrix goes out as four
 * separate rows.
 */
#include "corelib/rpc/rpc_camera_records.h"

#include <vector>

#include "corelib/rpc/wire_object_builder.h"

namespace qalt {
namespace {

// One row as an array of float 32.
struct MatrixRow {
  // Borrowed from the matrix being packed, not owned; pack reads exactly four floats from it.
  const float* values;

  msgpack::object pack(msgpack::zone& zone) const {
    msgpack::object row = internal::makeWireArray(4, zone);
    for (int j = 0; j < 4; ++j) {
      row.via.array.ptr[j] = toWireObject(values[j], zone);
    }
    return row;
  }
};

}  // namespace

RpcCameraProjection::RpcCameraProjection(const CameraProjection& projection) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      matrix[i][j] = projection.matrix[i][j];
    }
  }
}

msgpack::object RpcCameraProjection::pack(msgpack::zone& zone) const {
  // Listed in row order, so element [1][2] is the third value of the second array.
  const std::vector<MatrixRow> rows{{matrix[0]}, {matrix[1]}, {matrix[2]}, {matrix[3]}};
  return WireMapBuilder(zone, 1).add("matrix", rows).build();
}

RpcCameraInfo::RpcCameraInfo(const CameraInfo& info)
    : pose(info.pose), fov(info.fov), proj_mat(info.proj_mat) {}

msgpack::object RpcCameraInfo::pack(msgpack::zone& zone) const {
  return WireMapBuilder(zone, 3)
      .add("pose", pose)
      .add("fov", fov)
      .add("proj_mat", proj_mat)
      .build();
}

}  // namespace qalt
