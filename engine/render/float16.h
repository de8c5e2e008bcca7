#pragma once

#include <cstdint>
#include <cstring>

namespace engine {

// A float's bits and the float of given bits, as the half conversions and their tables read them.
inline uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float FloatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// An IEEE half-precision float, as render targets store their channels.
struct FFloat16 {
  uint16_t Encoded = 0;

  constexpr FFloat16() = default;
  // Rounds to nearest even; values beyond the half range become ±infinity, NaN stays NaN.
  explicit FFloat16(float value) { Set(value); }

  void Set(float value);
  // Normal and subnormal numbers exactly, zero with its sign; ±infinity and NaN give ±65504,
  // the largest half (NaN keeps its sign bit).
  float GetFloat() const;
};

// One pixel of a float render target: four halves in the order R, G, B, A.
struct FFloat16Color {
  FFloat16 R, G, B, A;

  constexpr FFloat16Color() = default;
  FFloat16Color(float r, float g, float b, float a) : R(r), G(g), B(b), A(a) {}
  constexpr FFloat16Color(FFloat16 r, FFloat16 g, FFloat16 b, FFloat16 a)
      : R(r), G(g), B(b), A(a) {}
};

}  // namespace engine
