#pragma once

#include <cstdint>

namespace engine {

// An 8-bit colour (sRGB-encoded when made from a linear colour with sRGB on). In memory the bytes
// are B, G, R, A, as image read-backs hand them over.
struct FColor {
  uint8_t B = 0, G = 0, R = 0, A = 255;
  constexpr FColor() = default;
  constexpr FColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) : B(b), G(g), R(r), A(a) {}
  constexpr bool operator==(const FColor& o) const {
    return R == o.R && G == o.G && B == o.B && A == o.A;
  }
  constexpr bool operator!=(const FColor& o) const { return !(*this == o); }

  static constexpr FColor Black() { return {0, 0, 0, 255}; }
  static constexpr FColor White() { return {255, 255, 255, 255}; }
  static constexpr FColor Red() { return {255, 0, 0, 255}; }
  static constexpr FColor Green() { return {0, 255, 0, 255}; }
  static constexpr FColor Blue() { return {0, 0, 255, 255}; }
};

// A linear colour with components nominally in 0..1.
struct FLinearColor {
  float R = 0, G = 0, B = 0, A = 1;
  constexpr FLinearColor() = default;
  constexpr FLinearColor(float r, float g, float b, float a = 1) : R(r), G(g), B(b), A(a) {}
  constexpr bool operator==(const FLinearColor& o) const {
    return R == o.R && G == o.G && B == o.B && A == o.A;
  }

  // Clamps to 0..1 and quantises; with srgb the colour channels get the sRGB transfer curve,
  // alpha stays linear.
  FColor ToFColor(bool srgb) const;
  // The inverse of the sRGB curve for each colour channel (alpha / 255 unchanged).
  static FLinearColor FromSRGBColor(const FColor& c);
};

}  // namespace engine
