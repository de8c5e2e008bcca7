/*
 * Converts positions and orientations between the engine's frame, in engine units with Z up, and
 * NED frames in metres with Z down. The public conversions share fromNed and toNed and differ only
 * in the origin they pass: the global origin, the pivot's ground point, or zero for relative
 * vectors. Orientation needs neither scale nor origin and is handled by a static pair.
 */
#include "Source/global_ned_transform.h"

#include "engine/framework/actor.h"

namespace qalt {

namespace {

// Gives the local frame's origin: the pivot's root location lowered by its Z extent, or zero
// without a pivot.
engine::FVector groundOffsetOf(const engine::AActor* pivot) {
  if (pivot == nullptr) {
    return engine::FVector();
  }
  engine::FVector location;
  if (const engine::USceneComponent* root = pivot->GetRootComponent()) {
    location = root->GetComponentLocation();
  }
  engine::FVector bounds_origin, bounds_extent;
  pivot->GetActorBounds(/*only_colliding_components=*/true, bounds_origin, bounds_extent,
                        /*include_from_child_actors=*/false);
  // For example, a root at Z 150 with a Z extent of 50 gives an origin at Z 100.
  location.Z -= bounds_extent.Z;
  return location;
}

}  // namespace

// world_to_meters is the number of engine units in a metre and must not be zero, since its
// reciprocal is stored for the way back: 100 gives 0.01.
GlobalNedTransform::GlobalNedTransform(const engine::FTransform& origin_transform,
                                       const engine::AActor* pivot, float world_to_meters)
    : origin_transform_(origin_transform),
      world_to_meters_(world_to_meters),
      meters_per_unit_(1 / world_to_meters),
      local_ned_offset_(groundOffsetOf(pivot)) {}

// Shares the global origin and scale, but takes a local origin from its own pivot.
GlobalNedTransform::GlobalNedTransform(const GlobalNedTransform& global,
                                       const engine::AActor* pivot)
    : GlobalNedTransform(global.origin_transform_, pivot, global.world_to_meters_) {}

// Both origins move by the same offset, in engine units, so global and local coordinates stay
// consistent with each other.
GlobalNedTransform GlobalNedTransform::shifted(const engine::FVector& offset) const {
  GlobalNedTransform moved(*this);
  moved.origin_transform_.Translation = origin_transform_.Translation + offset;
  moved.local_ned_offset_ = local_ned_offset_ + offset;
  return moved;
}

// With 100 units per metre and an origin of (0, 0, 200), NED (1, 2, -3) becomes (100, 200, 500): a
// negative Z lies above the origin.
engine::FVector GlobalNedTransform::fromNed(const Vec3f& position,
                                            const engine::FVector& origin) const {
  return engine::FVector(world_to_meters_ * position.x() + origin.X,
                         world_to_meters_ * position.y() + origin.Y,
                         origin.Z - world_to_meters_ * position.z());
}

// Undoes fromNed for the same origin: (100, 200, 500) gives (1, 2, -3) again.
Vec3f GlobalNedTransform::toNed(const engine::FVector& location,
                                const engine::FVector& origin) const {
  return Vec3f((location.X - origin.X) * meters_per_unit_,
               (location.Y - origin.Y) * meters_per_unit_,
               (origin.Z - location.Z) * meters_per_unit_);
}

// Only the origin's translation counts; a rotation in origin_transform_ is not applied.
engine::FVector GlobalNedTransform::fromGlobalNed(const Vec3f& position) const {
  return fromNed(position, origin_transform_.Translation);
}

engine::FVector GlobalNedTransform::fromLocalNed(const Vec3f& position) const {
  return fromNed(position, local_ned_offset_);
}

// A zero origin suits offsets and directions, which must not pick up a position.
engine::FVector GlobalNedTransform::fromRelativeNed(const Vec3f& direction) const {
  return fromNed(direction, engine::FVector());
}

engine::FTransform GlobalNedTransform::fromGlobalNed(const Pose3D& pose) const {
  return engine::FTransform(convertOrientation(pose.orientation), fromGlobalNed(pose.position));
}

engine::FTransform GlobalNedTransform::fromLocalNed(const Pose3D& pose) const {
  return engine::FTransform(convertOrientation(pose.orientation), fromLocalNed(pose.position));
}

engine::FTransform GlobalNedTransform::fromRelativeNed(const Pose3D& pose) const {
  return engine::FTransform(convertOrientation(pose.orientation), fromRelativeNed(pose.position));
}

Vec3f GlobalNedTransform::toGlobalNed(const engine::FVector& location) const {
  return toNed(location, origin_transform_.Translation);
}

Vec3f GlobalNedTransform::toLocalNed(const engine::FVector& location) const {
  return toNed(location, local_ned_offset_);
}

Vec3f GlobalNedTransform::toRelativeNed(const engine::FVector& direction) const {
  return toNed(direction, engine::FVector());
}

Pose3D GlobalNedTransform::toGlobalNed(const engine::FTransform& transform) const {
  return toGlobalNed(transform.Translation, transform.Rotation);
}

Pose3D GlobalNedTransform::toGlobalNed(const engine::FVector& location,
                                       const engine::FQuat& rotation) const {
  return Pose3D(toGlobalNed(location), convertOrientation(rotation));
}

Pose3D GlobalNedTransform::toLocalNed(const engine::FTransform& transform) const {
  return toLocalNed(transform.Translation, transform.Rotation);
}

Pose3D GlobalNedTransform::toLocalNed(const engine::FVector& location,
                                      const engine::FQuat& rotation) const {
  return Pose3D(toLocalNed(location), convertOrientation(rotation));
}

// Flipping Z reverses turns about X and Y but keeps those about Z, hence the two signs. Quatf
// takes W first, FQuat takes it last.
Quatf GlobalNedTransform::convertOrientation(const engine::FQuat& rotation) {
  return Quatf(rotation.W, -rotation.X, -rotation.Y, rotation.Z);
}

// The same two sign changes again, so converting there and back restores the rotation.
engine::FQuat GlobalNedTransform::convertOrientation(const Quatf& orientation) {
  return engine::FQuat(-orientation.x(), -orientation.y(), orientation.z(), orientation.w());
}

}  // namespace qalt
