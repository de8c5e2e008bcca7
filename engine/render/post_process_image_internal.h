#pragma once

// Pixel access shared by the post-process effects: a float copy of an image's colour and the two
// ways of sampling it between pixel centres.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/render/render_constants.h"
#include "engine/render/render_target.h"

namespace engine {
namespace post_process_internal {

struct Rgb {
  float r = 0.0F, g = 0.0F, b = 0.0F;
};

inline Rgb Lerp(const Rgb& a, const Rgb& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

inline Rgb Load(const FFloat16Color& pixel) {
  return {pixel.R.GetFloat(), pixel.G.GetFloat(), pixel.B.GetFloat()};
}

// The colour channels of a texture as floats, rows top to bottom. Alpha is not kept: every
// target's alpha is 1, and writing back leaves the texture's own.
class RgbImage {
 public:
  explicit RgbImage(const FRHITexture2D& texture)
      : width_(texture.GetSizeXY().X), height_(texture.GetSizeXY().Y) {
    const std::size_t count = static_cast<std::size_t>(width_) * height_;
    const FFloat16Color* in = texture.Pixels();
    if (in == nullptr) {
      // Never written: every pixel is the clear colour.
      pixels_.assign(count, Load(texture.ClearValue()));
      return;
    }
    pixels_.resize(count);
    for (std::size_t i = 0; i < count; ++i) pixels_[i] = Load(in[i]);
  }

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  const Rgb& at(int32_t u, int32_t v) const {
    return pixels_[static_cast<std::size_t>(v) * width_ + u];
  }

  // The pixel whose square holds (x, y), in pixels from the image's top left corner; the edge
  // pixel outside the image.
  Rgb Nearest(double x, double y) const {
    const auto u = static_cast<int32_t>(std::clamp(std::floor(x), 0.0, width_ - 1.0));
    const auto v = static_cast<int32_t>(std::clamp(std::floor(y), 0.0, height_ - 1.0));
    return at(u, v);
  }

  // Bilinear between the four nearest pixel centres; edge pixels repeat outside the image.
  Rgb Bilinear(double x, double y) const {
    const double fx = std::clamp(x - 0.5, 0.0, width_ - 1.0);
    const double fy = std::clamp(y - 0.5, 0.0, height_ - 1.0);
    const auto u0 = static_cast<int32_t>(fx), v0 = static_cast<int32_t>(fy);
    const int32_t u1 = std::min(u0 + 1, width_ - 1), v1 = std::min(v0 + 1, height_ - 1);
    const auto tx = static_cast<float>(fx - u0), ty = static_cast<float>(fy - v0);
    return Lerp(Lerp(at(u0, v0), at(u1, v0), tx), Lerp(at(u0, v1), at(u1, v1), tx), ty);
  }

 private:
  int32_t width_, height_;
  std::vector<Rgb> pixels_;
};

inline void Store(FFloat16Color& pixel, const Rgb& c) {
  pixel.R.Set(c.r);
  pixel.G.Set(c.g);
  pixel.B.Set(c.b);
}

// Colour images are resampled smoothly; data images (depths, labels, normals, flow) take the
// nearest pixel, so that no value appears that the scene does not have.
inline bool SamplesSmoothly(ESceneCaptureKind kind) {
  return kind == ESceneCaptureKind::Scene;
}

inline float SrgbDecode(float v) {
  const float c = std::clamp(v, 0.0F, 1.0F);
  return c <= 0.04045F ? c / 12.92F : std::pow((c + 0.055F) / 1.055F, 2.4F);
}

// SrgbDecode of every half's value, by its bits: decoding a pixel is a lookup a channel.
inline const float* SrgbDecodedHalves() {
  static const std::vector<float> table = [] {
    std::vector<float> values(65536);
    FFloat16 half;
    for (uint32_t bits = 0; bits < values.size(); ++bits) {
      half.Encoded = static_cast<uint16_t>(bits);
      values[bits] = SrgbDecode(half.GetFloat());
    }
    return values;
  }();
  return table.data();
}

// Up to here the encoding is linear; above it, a power.
constexpr float kSrgbEncodeKnee = 0.0031308F;

inline float SrgbEncode(float linear) {
  const float c = std::clamp(linear, 0.0F, 1.0F);
  return c <= kSrgbEncodeKnee ? 12.92F * c : 1.055F * std::pow(c, 1.0F / 2.4F) - 0.055F;
}

// body(first_row, end_row) over the rows of an image, spread over `pool` when given.
template <class Body>
void ForRows(WorkerPool* pool, int32_t height, Body body) {
  if (pool == nullptr) {
    body(0, height);
    return;
  }
  pool->ParallelFor(static_cast<std::size_t>(height), 4,
                    [&body](std::size_t begin, std::size_t end) {
                      body(static_cast<int32_t>(begin), static_cast<int32_t>(end));
                    });
}

}  // namespace post_process_internal
}  // namespace engine
