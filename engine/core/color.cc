/*
 * Converts colours between linear floats and 8-bit channels, applying the sRGB curve to R, G and B
 * but not to alpha.
 */
#include "engine/core/color.h"

#include <algorithm>
#include <cmath>

namespace engine {
namespace {

float EncodeSrgb(float linear) {
  return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

// Bytes up to 10 (10 / 255 is about 0.039) take the straight segment, higher ones the power curve.
float DecodeSrgb(float encoded) {
  return encoded <= 0.04045f ? encoded / 12.92f : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

uint8_t Quantise(float v) {
  // NaN clamps to zero.
  const float clamped = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  // Rounds to nearest, halves upwards: 0.5 gives 127.5, stored as 128.
  return static_cast<uint8_t>(std::lround(clamped * 255.0f));
}

}  // namespace

FColor FLinearColor::ToFColor(bool srgb) const {
  auto channel = [srgb](float v) {
    const float clamped = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return Quantise(srgb ? EncodeSrgb(clamped) : clamped);
  };
  return {channel(R), channel(G), channel(B), Quantise(A)};
}

FLinearColor FLinearColor::FromSRGBColor(const FColor& c) {
  return {DecodeSrgb(c.R / 255.0f), DecodeSrgb(c.G / 255.0f), DecodeSrgb(c.B / 255.0f),
          c.A / 255.0f};
}

}  // namespace engine
