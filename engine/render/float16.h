#pragma once

#include <cstdint>

namespace engine {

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
