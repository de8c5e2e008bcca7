#pragma once

#include <Eigen/Geometry>

namespace engine {

// A placement in engine units (centimetres, z up): scale first, then rotation, then location.
struct Transform {
  Eigen::Vector3d location = Eigen::Vector3d::Zero();
  Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d scale = Eigen::Vector3d::Ones();

  // The local-to-world matrix; the rotation is normalised first.
  Eigen::Affine3d ToAffine() const;
  Eigen::Vector3d TransformPosition(const Eigen::Vector3d& local) const;
};

}  // namespace engine
