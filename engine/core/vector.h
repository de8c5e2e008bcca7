/*
 * Value types for positions, directions, scales and whole-unit offsets, with their arithmetic
 * inline. Operators return new values and the compound assignments are built on them, so each
 * formula stands in one place. Float results are not checked, so infinities and NaN pass through
 * until ContainsNaN is asked. Converting between FVector and FIntVector loses the fraction one way
 * and, for large values, the lowest digits the other way.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace engine {

// A point or direction in the engine frame: engine units (centimetres), x forward, y right, z up
// (left-handed). Single precision, as the callers store it.
struct FVector {
  float X = 0, Y = 0, Z = 0;

  constexpr FVector() = default;
  constexpr FVector(float x, float y, float z) : X(x), Y(y), Z(z) {}

  static constexpr FVector ZeroVector() { return {0, 0, 0}; }
  static constexpr FVector OneVector() { return {1, 1, 1}; }
  static constexpr FVector ForwardVector() { return {1, 0, 0}; }
  static constexpr FVector RightVector() { return {0, 1, 0}; }
  static constexpr FVector UpVector() { return {0, 0, 1}; }

  constexpr FVector operator+(const FVector& o) const { return {X + o.X, Y + o.Y, Z + o.Z}; }
  constexpr FVector operator-(const FVector& o) const { return {X - o.X, Y - o.Y, Z - o.Z}; }
  constexpr FVector operator-() const { return {-X, -Y, -Z}; }
  constexpr FVector operator*(float s) const { return {X * s, Y * s, Z * s}; }
  // A zero divisor is not caught: a component becomes infinite, or NaN if it was zero too.
  constexpr FVector operator/(float s) const { return {X / s, Y / s, Z / s}; }
  // Component-wise product (scales).
  constexpr FVector operator*(const FVector& o) const { return {X * o.X, Y * o.Y, Z * o.Z}; }
  FVector& operator+=(const FVector& o) { return *this = *this + o; }
  FVector& operator-=(const FVector& o) { return *this = *this - o; }
  FVector& operator*=(float s) { return *this = *this * s; }
  // Exact comparison: 0 equals -0, and a vector holding NaN differs even from itself. Equals is
  // the one for computed values.
  constexpr bool operator==(const FVector& o) const { return X == o.X && Y == o.Y && Z == o.Z; }
  constexpr bool operator!=(const FVector& o) const { return !(*this == o); }

  constexpr float Dot(const FVector& o) const { return X * o.X + Y * o.Y + Z * o.Z; }
  // The order of operands sets the sign: forward cross right gives (0, 0, 1), up, and right cross
  // forward gives down.
  constexpr FVector Cross(const FVector& o) const {
    return {Y * o.Z - Z * o.Y, Z * o.X - X * o.Z, X * o.Y - Y * o.X};
  }
  float Size() const { return std::sqrt(SizeSquared()); }
  constexpr float SizeSquared() const { return X * X + Y * Y + Z * Z; }
  // The unit vector, or zero when the length is below the tolerance.
  FVector GetSafeNormal(float tolerance = 1e-8f) const {
    const float sq = SizeSquared();
    // The tolerance is held against the squared length, so the default 1e-8 turns vectors shorter
    // than about 1e-4 units into zero.
    if (sq < tolerance)
      return {};
    return *this / std::sqrt(sq);
  }
  // True for infinities as well as NaN.
  bool ContainsNaN() const { return !std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z); }
  // Each axis is tested on its own, so the allowed region is a box, not a sphere. A NaN on either
  // side makes the result false.
  bool Equals(const FVector& o, float tolerance = 1e-4f) const {
    return std::fabs(X - o.X) <= tolerance && std::fabs(Y - o.Y) <= tolerance &&
           std::fabs(Z - o.Z) <= tolerance;
  }
  static float DistSquared(const FVector& a, const FVector& b) { return (a - b).SizeSquared(); }
  static float Dist(const FVector& a, const FVector& b) { return (a - b).Size(); }
  static FVector Min(const FVector& a, const FVector& b) {
    // fmin and fmax pass over a NaN when the other operand is a number, so one bad input does not
    // spread into the bounds.
    return {std::fmin(a.X, b.X), std::fmin(a.Y, b.Y), std::fmin(a.Z, b.Z)};
  }
  static FVector Max(const FVector& a, const FVector& b) {
    return {std::fmax(a.X, b.X), std::fmax(a.Y, b.Y), std::fmax(a.Z, b.Z)};
  }
  // "X=1.000 Y=2.000 Z=3.000".
  std::string ToString() const;
};

inline FVector operator*(float s, const FVector& v) {
  return v * s;
}

struct FVector2D {
  float X = 0, Y = 0;
  constexpr FVector2D() = default;
  constexpr FVector2D(float x, float y) : X(x), Y(y) {}
  constexpr bool operator==(const FVector2D& o) const { return X == o.X && Y == o.Y; }
};

// Whole engine units; the world origin is kept in this form.
struct FIntVector {
  int32_t X = 0, Y = 0, Z = 0;
  constexpr FIntVector() = default;
  constexpr FIntVector(int32_t x, int32_t y, int32_t z) : X(x), Y(y), Z(z) {}
  // Truncates each coordinate toward zero.
  explicit FIntVector(const FVector& v)
      : X(static_cast<int32_t>(v.X)), Y(static_cast<int32_t>(v.Y)), Z(static_cast<int32_t>(v.Z)) {}
  // Plain int32_t arithmetic: the caller keeps sums and differences in range, as signed overflow
  // is undefined.
  constexpr FIntVector operator+(const FIntVector& o) const { return {X + o.X, Y + o.Y, Z + o.Z}; }
  constexpr FIntVector operator-(const FIntVector& o) const { return {X - o.X, Y - o.Y, Z - o.Z}; }
  constexpr bool operator==(const FIntVector& o) const { return X == o.X && Y == o.Y && Z == o.Z; }
  constexpr bool operator!=(const FIntVector& o) const { return !(*this == o); }
  FVector ToVector() const {
    // Exact up to 16777216 (2^24) in size; beyond that a float rounds, so 16777217 becomes
    // 16777216.
    return {static_cast<float>(X), static_cast<float>(Y), static_cast<float>(Z)};
  }
};

}  // namespace engine
