#pragma once

#include "engine/core/transform.h"
#include "engine/core/vector.h"

namespace engine {

// An axis-aligned box; an invalid (empty) box grows to the first point or box added.
struct FBox {
  FVector Min, Max;
  bool IsValid = false;

  FBox() = default;
  FBox(const FVector& min, const FVector& max) : Min(min), Max(max), IsValid(true) {}
  static FBox BuildAABB(const FVector& center, const FVector& extent) {
    return {center - extent, center + extent};
  }

  FBox& operator+=(const FVector& p);
  FBox& operator+=(const FBox& o);
  FVector GetCenter() const { return (Min + Max) * 0.5f; }
  FVector GetExtent() const { return (Max - Min) * 0.5f; }
  FVector GetSize() const { return Max - Min; }
  bool IsInside(const FVector& p) const;
  // The axis-aligned box around the eight transformed corners.
  FBox TransformBy(const FTransform& t) const;
};

struct FBox2D {
  FVector2D Min, Max;
  bool bIsValid = false;
  FBox2D() = default;
  FBox2D(const FVector2D& min, const FVector2D& max) : Min(min), Max(max), bIsValid(true) {}
};

}  // namespace engine
