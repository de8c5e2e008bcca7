#pragma once

#include <array>

#include "corelib/foundation/value_types.h"

namespace qalt {

// A camera's 4x4 projection matrix, indexed matrix[row][column].
struct CameraProjection {
  std::array<std::array<float, 4>, 4> matrix{};
};

// What a client learns of one camera: its NED pose, horizontal field of view and projection.
struct CameraInfo {
  Pose3D pose;
  float fov = 0;  // degrees
  CameraProjection proj_mat;
};

}  // namespace qalt
