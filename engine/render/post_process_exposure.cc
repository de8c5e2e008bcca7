/*
 * Rewrites an image's colour channels in place, first for exposure, then for gamma. Both steps run
 * in one pass over the rows, and values that ask for no change return before the pixels are
 * touched.
 */
#include "engine/render/post_process_exposure.h"

#include <algorithm>
#include <cmath>

#include "engine/render/post_process_image_internal.h"

namespace engine {

void ApplyExposureAndGamma(float exposure_scale, float target_gamma, float reference_gamma,
                           FRHITexture2D& image, WorkerPool* pool) {
  // A scale of 0 counts and gives black; a negative, infinite or NaN scale leaves exposure off.
  const bool exposure =
      std::isfinite(exposure_scale) && exposure_scale >= 0.0F && exposure_scale != 1.0F;
  const bool gamma = std::isfinite(target_gamma) && target_gamma > 0.0F && reference_gamma > 0.0F &&
                     target_gamma != reference_gamma;
  const int32_t width = image.GetSizeXY().X, height = image.GetSizeXY().Y;
  if ((!exposure && !gamma) || width <= 0 || height <= 0)
    return;
  // For reference 1.4 and target 2.2 the exponent is about 0.636, which lifts 0.5 to about 0.643.
  const float exponent = gamma ? reference_gamma / target_gamma : 1.0F;
  auto channel = [&](float v) {
    if (exposure)
      v = post_process_internal::SrgbEncode(post_process_internal::SrgbDecode(v) * exposure_scale);
    // Without exposure v arrives unclamped, and a negative base would make pow return NaN.
    if (gamma)
      v = std::pow(std::clamp(v, 0.0F, 1.0F), exponent);
    return v;
  };
  // Taken once, before the workers: the first write takes the memory.
  FFloat16Color* pixels = image.Pixels();
  post_process_internal::ForRows(pool, height, [&](int32_t first, int32_t end) {
    for (std::size_t i = static_cast<std::size_t>(first) * width;
         i < static_cast<std::size_t>(end) * width; ++i) {
      const post_process_internal::Rgb c = post_process_internal::Load(pixels[i]);
      post_process_internal::Store(pixels[i], {channel(c.r), channel(c.g), channel(c.b)});
    }
  });
}

}  // namespace engine
