#pragma once

#include <string>

#include "engine/core/vector.h"

namespace engine {

struct FQuat;

// An orientation as pitch (about y, positive nose up), yaw (about z, positive turning right) and
// roll (about x, positive right side down), in degrees, applied yaw first, then pitch, then roll.
struct FRotator {
  float Pitch = 0, Yaw = 0, Roll = 0;

  constexpr FRotator() = default;
  constexpr FRotator(float pitch, float yaw, float roll) : Pitch(pitch), Yaw(yaw), Roll(roll) {}
  static constexpr FRotator ZeroRotator() { return {0, 0, 0}; }

  FQuat Quaternion() const;
  FVector RotateVector(const FVector& v) const;
  FVector UnrotateVector(const FVector& v) const;
  // The unit forward direction (the rotated x axis).
  FVector Vector() const;
  // Each angle wrapped into (-180, 180].
  FRotator GetNormalized() const;
  bool ContainsNaN() const;
  bool Equals(const FRotator& o, float tolerance_deg = 1e-3f) const;
  constexpr bool operator==(const FRotator& o) const {
    return Pitch == o.Pitch && Yaw == o.Yaw && Roll == o.Roll;
  }
  constexpr bool operator!=(const FRotator& o) const { return !(*this == o); }
  constexpr FRotator operator+(const FRotator& o) const {
    return {Pitch + o.Pitch, Yaw + o.Yaw, Roll + o.Roll};
  }
  constexpr FRotator operator*(float s) const { return {Pitch * s, Yaw * s, Roll * s}; }
  // "P=… Y=… R=…".
  std::string ToString() const;

  // Wraps one angle in degrees into (-180, 180].
  static float NormalizeAxis(float degrees);
};

}  // namespace engine
