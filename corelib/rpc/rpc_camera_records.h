#pragma once

#include <msgpack.hpp>

#include "corelib/api/camera_info.h"
#include "corelib/rpc/rpc_geometry_records.h"

namespace qalt {

// The projection matrix, indexed [row][column]: a one-entry map "matrix" holding four arrays
// (rows, first row first) of four float 32.
struct RpcCameraProjection {
  float matrix[4][4] = {};

  RpcCameraProjection() = default;
  explicit RpcCameraProjection(const CameraProjection& projection);

  msgpack::object pack(msgpack::zone& zone) const;
};

// A camera's pose, field of view (degrees) and projection; packed only.
struct RpcCameraInfo {
  RpcPose3D pose;
  float fov = 0;
  RpcCameraProjection proj_mat;

  RpcCameraInfo() = default;
  explicit RpcCameraInfo(const CameraInfo& info);

  msgpack::object pack(msgpack::zone& zone) const;
};

}  // namespace qalt
