/*
 * Carries points, directions and whole transforms between a parent's space and a child's, undoing
 * translation, rotation and scale in that order on the way back.
 */
#include "engine/core/transform.h"

namespace engine {
namespace {
// A zero scale inverts to zero, so a flattened axis comes back as 0, not infinity or NaN.
float SafeInverse(float v) {
  return v == 0.0f ? 0.0f : 1.0f / v;
}
}  // namespace

FVector FTransform::TransformPosition(const FVector& p) const {
  return Rotation.RotateVector(Scale3D * p) + Translation;
}

FVector FTransform::TransformVector(const FVector& v) const {
  return Rotation.RotateVector(Scale3D * v);
}

FVector FTransform::InverseTransformPosition(const FVector& p) const {
  const FVector unrotated = Rotation.UnrotateVector(p - Translation);
  return {unrotated.X * SafeInverse(Scale3D.X), unrotated.Y * SafeInverse(Scale3D.Y),
          unrotated.Z * SafeInverse(Scale3D.Z)};
}

FTransform FTransform::Compose(const FTransform& relative) const {
  // Normalizing keeps rounding errors from building up along a chain of parents.
  return {(Rotation * relative.Rotation).GetNormalized(), TransformPosition(relative.Translation),
          Scale3D * relative.Scale3D};
}

FTransform FTransform::GetRelativeTransform(const FTransform& parent) const {
  // Per axis, a scale of 6 under a parent's 2 gives 3, which Compose multiplies back to 6.
  const FVector scale(Scale3D.X * SafeInverse(parent.Scale3D.X),
                      Scale3D.Y * SafeInverse(parent.Scale3D.Y),
                      Scale3D.Z * SafeInverse(parent.Scale3D.Z));
  return {(parent.Rotation.Inverse() * Rotation).GetNormalized(),
          parent.InverseTransformPosition(Translation), scale};
}

bool FTransform::Equals(const FTransform& o, float tolerance) const {
  return Rotation.Equals(o.Rotation, tolerance) && Translation.Equals(o.Translation, tolerance) &&
         Scale3D.Equals(o.Scale3D, tolerance);
}

}  // namespace engine
