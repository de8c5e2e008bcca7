#pragma once

#include <Eigen/Core>

#include "corelib/foundation/value_types.h"

namespace qalt {

// What the traced sensors need of a vehicle's NED transform: the world-to-metres scale s
// (engine units per metre) and the engine position o of the vehicle's local NED origin. A NED
// point (x, y, z) in metres is the engine point (o_x + s x, o_y + s y, o_z - s z); engine z is up.
// Immutable, so any thread may use it.
class NedEngineTransform {
 public:
  // Throws std::invalid_argument unless the scale is finite and positive and the offset finite.
  explicit NedEngineTransform(float world_to_meters = 100,
                              const Vec3f& local_offset = Vec3f::Zero());

  float getWorldToMetersScale() const { return world_to_meters_; }
  const Vec3f& getLocalOffset() const { return local_offset_; }

  // A local NED point in metres as an engine point. Inline: a lidar converts every laser.
  Eigen::Vector3d toEngineUnits(const Vec3f& point_ned) const {
    const double s = world_to_meters_;
    return Eigen::Vector3d(local_offset_.x() + s * point_ned.x(),
                           local_offset_.y() + s * point_ned.y(),
                           local_offset_.z() - s * point_ned.z());
  }
  // An engine point as a local NED point in metres.
  Vec3f toLocalNed(const Eigen::Vector3d& point_engine) const {
    const double s = world_to_meters_;
    return Vec3f(static_cast<float>((point_engine.x() - local_offset_.x()) / s),
                 static_cast<float>((point_engine.y() - local_offset_.y()) / s),
                 static_cast<float>(-(point_engine.z() - local_offset_.z()) / s));
  }
  // An engine-unit length in metres.
  float toMeters(double length_engine) const;

 private:
  float world_to_meters_;
  Vec3f local_offset_;
};

}  // namespace qalt
