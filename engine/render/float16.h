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

  // Inline for the normal halves (a depth image converts one a pixel); the rest out of line.
  void Set(float value) {
    const uint32_t bits = FloatBits(value);
    const uint32_t magnitude = bits & 0x7FFFFFFFU;
    // From 2^-14 to below 2^16, a half of exponent 1 to 30 or, rounding up past 65504, infinity.
    if (magnitude - 0x38800000U < 0x47800000U - 0x38800000U) {
      // The exponent's bias from 127 to 15; the 13 dropped bits rounded to nearest even, a
      // carry moving into the exponent.
      const uint32_t rebased = magnitude - 0x38000000U;
      Encoded = static_cast<uint16_t>(((bits >> 16) & 0x8000U) |
                                      ((rebased + 0xFFFU + ((rebased >> 13) & 1U)) >> 13));
      return;
    }
    SetOutsideNormals(value);
  }
  // Normal and subnormal numbers exactly, zero with its sign; ±infinity and NaN give ±65504,
  // the largest half (NaN keeps its sign bit).
  float GetFloat() const;

 private:
  void SetOutsideNormals(float value);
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
