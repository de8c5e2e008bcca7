#pragma once

#include "engine/core/quat.h"
#include "engine/core/rotator.h"
#include "engine/core/vector.h"

namespace engine {

// Rotation, translation and per-axis scale; a point p maps to rotation(scale * p) + translation.
struct FTransform {
  FQuat Rotation;
  FVector Translation;
  FVector Scale3D = FVector::OneVector();

  FTransform() = default;
  FTransform(const FQuat& rotation, const FVector& translation,
             const FVector& scale = FVector::OneVector())
      : Rotation(rotation), Translation(translation), Scale3D(scale) {}
  FTransform(const FRotator& rotation, const FVector& translation,
             const FVector& scale = FVector::OneVector())
      : Rotation(rotation.Quaternion()), Translation(translation), Scale3D(scale) {}
  explicit FTransform(const FVector& translation) : Translation(translation) {}
  static FTransform Identity() { return {}; }

  const FVector& GetLocation() const { return Translation; }
  const FQuat& GetRotation() const { return Rotation; }
  const FVector& GetScale3D() const { return Scale3D; }
  FRotator Rotator() const { return Rotation.Rotator(); }
  void SetLocation(const FVector& v) { Translation = v; }
  void SetRotation(const FQuat& q) { Rotation = q; }
  void SetScale3D(const FVector& s) { Scale3D = s; }

  FVector TransformPosition(const FVector& p) const;
  FVector TransformVector(const FVector& v) const;
  FVector InverseTransformPosition(const FVector& p) const;
  // The transform of a child given relative to this one (this is the parent).
  FTransform Compose(const FTransform& relative) const;
  // The transform that, composed under `parent`, gives this one.
  FTransform GetRelativeTransform(const FTransform& parent) const;
  bool Equals(const FTransform& o, float tolerance = 1e-4f) const;
};

}  // namespace engine
