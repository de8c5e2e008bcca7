/*
 * Grows, tests and transforms axis-aligned boxes, with IsValid telling an empty box from a real
 * one.
 */
#include "engine/core/box.h"

namespace engine {

FBox& FBox::operator+=(const FVector& p) {
  if (IsValid) {
    Min = FVector::Min(Min, p);
    Max = FVector::Max(Max, p);
  } else {
    Min = Max = p;
    IsValid = true;
  }
  return *this;
}

FBox& FBox::operator+=(const FBox& o) {
  if (!o.IsValid)
    return *this;
  *this += o.Min;
  *this += o.Max;
  return *this;
}

// Strict on each side: a point on a face is outside.
bool FBox::IsInside(const FVector& p) const {
  return IsValid && p.X > Min.X && p.X < Max.X && p.Y > Min.Y && p.Y < Max.Y && p.Z > Min.Z &&
         p.Z < Max.Z;
}

FBox FBox::TransformBy(const FTransform& t) const {
  if (!IsValid)
    return {};
  FBox out;
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of i pick X, Y and Z: 5 gives (Max.X, Min.Y, Max.Z).
    const FVector corner((i & 1) ? Max.X : Min.X, (i & 2) ? Max.Y : Min.Y, (i & 4) ? Max.Z : Min.Z);
    out += t.TransformPosition(corner);
  }
  return out;
}

}  // namespace engine
