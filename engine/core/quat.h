#pragma once

#include "engine/core/rotator.h"
#include "engine/core/vector.h"

namespace engine {

// A rotation quaternion in the engine frame, stored x, y, z, w. Products compose right to left:
// (a * b) rotates by b first, then by a.
struct FQuat {
  float X = 0, Y = 0, Z = 0, W = 1;

  constexpr FQuat() = default;
  constexpr FQuat(float x, float y, float z, float w) : X(x), Y(y), Z(z), W(w) {}
  explicit FQuat(const FRotator& r) : FQuat(r.Quaternion()) {}
  static constexpr FQuat Identity() { return {0, 0, 0, 1}; }
  // Rotation by angle_rad about a unit axis.
  static FQuat FromAxisAngle(const FVector& axis, float angle_rad);

  FQuat operator*(const FQuat& o) const;
  constexpr bool operator==(const FQuat& o) const {
    return X == o.X && Y == o.Y && Z == o.Z && W == o.W;
  }
  FVector RotateVector(const FVector& v) const;
  FVector UnrotateVector(const FVector& v) const;
  constexpr FQuat Inverse() const { return {-X, -Y, -Z, W}; }
  float Size() const;
  FQuat GetNormalized() const;
  FRotator Rotator() const;
  FVector GetForwardVector() const { return RotateVector(FVector::ForwardVector()); }
  FVector GetRightVector() const { return RotateVector(FVector::RightVector()); }
  FVector GetUpVector() const { return RotateVector(FVector::UpVector()); }
  bool ContainsNaN() const;
  // True when both describe the same rotation (q and -q included) within the tolerance.
  bool Equals(const FQuat& o, float tolerance = 1e-4f) const;
};

}  // namespace engine
