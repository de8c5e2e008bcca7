#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/render/render_constants.h"

namespace engine {

class FRHITexture2D;
class WorkerPool;

// A camera sensor's noise, by the scalar parameters of a sensor-noise material (the fields are
// named as the parameters: "RandContrib", …). It is a function of the pixel, a seed and the
// time t (seconds), so an image is reproducible. With W × H the image, (u, v) a pixel,
// y = (v + 0.5) / H, the noise frame k = floor(t × RandSpeed) (0 when RandSpeed is not positive)
// and h(…) independent uniform hashes in [0, 1) of the seed, k and their arguments, each stage
// that is on changes the colour c of every pixel, in this order:
//  1. horizontal distortion: row v moves right by s = HorzDistortionStrength × W × (2 h(v) − 1)
//     pixels; c ← lerp(c, c at (u − s, v), HorzDistortionContrib).
//  2. horizontal wave: a bright band rolling down the image, one period a second:
//     p = fract(y / HorzWaveScreenSize − t); w = sin(π p / HorzWaveVertSize) while
//     p < HorzWaveVertSize, else 0; c ← c × (1 + HorzWaveContrib × HorzWaveStrength × w).
//  3. random grain: square cells of W / RandSize pixels (at least one pixel; one cell for the
//     image when RandSize is not positive); each cell's grey g = clamp(0.5 + RandDensity ×
//     (h(cell) − 0.5), 0, 1); c ← lerp(c, g, RandContrib).
//  4. horizontal noise lines: row v is a noise line when h(v) < HorzNoiseLinesDensityY, and its
//     pixel u is noisy when h(u, v) < HorzNoiseLinesDensityXY; c ← lerp(c, 1,
//     HorzNoiseLinesContrib).
// A stage whose contribution (or strength) is 0 is off.
struct FSensorNoise {
  float RandContrib = 0.0F;
  float RandSpeed = 0.0F;
  float RandSize = 0.0F;
  float RandDensity = 0.0F;
  float HorzWaveContrib = 0.0F;
  float HorzWaveStrength = 0.0F;
  float HorzWaveVertSize = 0.0F;
  float HorzWaveScreenSize = 0.0F;
  float HorzNoiseLinesContrib = 0.0F;
  float HorzNoiseLinesDensityY = 0.0F;
  float HorzNoiseLinesDensityXY = 0.0F;
  float HorzDistortionContrib = 0.0F;
  float HorzDistortionStrength = 0.0F;

  // Every parameter read through `read` (name, out) → found; a missing or non-finite one is 0.
  static FSensorNoise FromParameters(const std::function<bool(const std::string&, float&)>& read);
  // Whether any stage changes pixels.
  bool Any() const;
};

// Applies the noise to every pixel of `image` (a `kind` image: a data image's shifted rows take
// the nearest pixel instead of blending two). Render thread.
void ApplySensorNoise(const FSensorNoise& noise, uint32_t seed, double time_seconds,
                      ESceneCaptureKind kind, FRHITexture2D& image, WorkerPool* pool);

}  // namespace engine
