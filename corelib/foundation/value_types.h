#pragma once

#include <Eigen/Geometry>

namespace qalt {

// Single-precision vectors in metres, m/s or rad/s as their use says; NED in the world frame.
using Vec3f = Eigen::Vector3f;
using Vec2f = Eigen::Vector2f;
// Rotation from the body frame to the world (NED) frame; stored x, y, z, w as Eigen does.
using Quatf = Eigen::Quaternionf;

// Three NaNs: the written form of a missing vector.
const Vec3f& invalidVec3f();

struct Pose3D {
  Vec3f position = Vec3f::Zero();
  Quatf orientation = Quatf::Identity();

  Pose3D() = default;
  Pose3D(const Vec3f& position_in, const Quatf& orientation_in)
      : position(position_in), orientation(orientation_in) {}
};

}  // namespace qalt
