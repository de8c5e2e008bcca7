#pragma once

namespace engine {

// A linear RGBA colour, each channel nominally 0..1.
struct LinearColor {
  float r = 1.0F;
  float g = 1.0F;
  float b = 1.0F;
  float a = 1.0F;

  bool operator==(const LinearColor& other) const {
    return r == other.r && g == other.g && b == other.b && a == other.a;
  }
  bool operator!=(const LinearColor& other) const { return !(*this == other); }
};

}  // namespace engine
