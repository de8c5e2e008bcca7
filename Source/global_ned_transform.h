#pragma once

#include "corelib/foundation/value_types.h"
#include "engine/core/quat.h"
#include "engine/core/transform.h"
#include "engine/core/vector.h"

namespace engine {
class AActor;
}

namespace qalt {

// Conversions between the engine frame (engine units, x forward, y right, z up) and NED metres.
// The NED axes are always the engine's x, y and -z, whatever the origin's rotation. Three NED
// frames share them: global NED (origin at the origin transform's translation g), local NED
// (origin at the local offset o, where a vehicle stood on the ground at the start) and relative
// NED (directions and offsets, no origin). Plain arithmetic, allocation-free; immutable once
// made, so any thread may use it.
class GlobalNedTransform {
 public:
  // `pivot`, when given, sets the local offset: its root location (zero without a root) lowered
  // by the half height of its colliding bounds, child actors left out. Game thread (reads the
  // pivot). `world_to_meters` is engine units per metre.
  GlobalNedTransform(const engine::FTransform& origin_transform, const engine::AActor* pivot,
                     float world_to_meters);
  // The same scale and origin with another pivot, as each vehicle makes its own.
  GlobalNedTransform(const GlobalNedTransform& global, const engine::AActor* pivot);
  // The same frames after the world origin moved: both origins moved by `offset` with
  // everything else in the world.
  GlobalNedTransform shifted(const engine::FVector& offset) const;

  const engine::FTransform& getGlobalTransform() const { return origin_transform_; }
  float getWorldToMetersScale() const { return world_to_meters_; }
  const engine::FVector& getLocalOffset() const { return local_ned_offset_; }

  engine::FVector fromGlobalNed(const Vec3f& position) const;
  engine::FVector fromLocalNed(const Vec3f& position) const;
  engine::FVector fromRelativeNed(const Vec3f& direction) const;
  // Translation and rotation converted, scale one.
  engine::FTransform fromGlobalNed(const Pose3D& pose) const;
  engine::FTransform fromLocalNed(const Pose3D& pose) const;
  engine::FTransform fromRelativeNed(const Pose3D& pose) const;

  Vec3f toGlobalNed(const engine::FVector& location) const;
  Vec3f toLocalNed(const engine::FVector& location) const;
  Vec3f toRelativeNed(const engine::FVector& direction) const;
  Pose3D toGlobalNed(const engine::FTransform& transform) const;
  Pose3D toGlobalNed(const engine::FVector& location, const engine::FQuat& rotation) const;
  Pose3D toLocalNed(const engine::FTransform& transform) const;
  Pose3D toLocalNed(const engine::FVector& location, const engine::FQuat& rotation) const;

  float metersToUnits(float meters) const { return meters * world_to_meters_; }
  float unitsToMeters(float units) const { return units * meters_per_unit_; }

  // (x, y, z, w) -> (-x, -y, z, w), in both directions: the engine rotation of a NED
  // orientation and back.
  static Quatf convertOrientation(const engine::FQuat& rotation);
  static engine::FQuat convertOrientation(const Quatf& orientation);

 private:
  engine::FVector fromNed(const Vec3f& position, const engine::FVector& origin) const;
  Vec3f toNed(const engine::FVector& location, const engine::FVector& origin) const;

  engine::FTransform origin_transform_;
  float world_to_meters_;
  float meters_per_unit_;
  engine::FVector local_ned_offset_;
};

}  // namespace qalt
