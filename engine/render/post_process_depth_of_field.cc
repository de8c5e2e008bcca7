#include "engine/render/post_process_depth_of_field.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/render/post_process_image_internal.h"
#include "engine/render/post_process_srgb.h"

namespace engine {
namespace {

using post_process_internal::Rgb;
using post_process_internal::SrgbDecodedHalves;
using post_process_internal::SrgbEncodedHalfBits;

constexpr double kMillimetresPerMetre = 1000.0;

double FocalLengthMillimetres(const FDepthOfField& d, double focal_length_px, int width_px) {
  return focal_length_px * d.sensor_width_mm / width_px;
}

}  // namespace

bool FDepthOfField::IsValid(double focal_length_px, int width_px) const {
  if (!(std::isfinite(focus_distance_m) && focus_distance_m > 0.0F && std::isfinite(f_number) &&
        f_number > 0.0F && std::isfinite(sensor_width_mm) && sensor_width_mm > 0.0F &&
        std::isfinite(focal_length_px) && focal_length_px > 0.0 && width_px > 0)) {
    return false;
  }
  return focus_distance_m * kMillimetresPerMetre >
         FocalLengthMillimetres(*this, focal_length_px, width_px);
}

double FDepthOfField::BlurRadiusPixels(double depth_m, double focal_length_px, int width_px) const {
  const double f = FocalLengthMillimetres(*this, focal_length_px, width_px);
  const double focus = focus_distance_m * kMillimetresPerMetre;
  const double s = std::max(depth_m, 1e-6) * kMillimetresPerMetre;
  const double coc_mm = f * f / f_number * std::fabs(s - focus) / (s * (focus - f));
  return 0.5 * coc_mm * width_px / sensor_width_mm;
}

FDepthOfField::SharpBand FDepthOfField::SharpDepths(double focal_length_px, int width_px) const {
  // radius(S) = k |S - S1| / S, k the radius of a surface infinitely far.
  const double f = FocalLengthMillimetres(*this, focal_length_px, width_px);
  const double k = f * f / (f_number * (focus_distance_m * kMillimetresPerMetre - f)) * 0.5 *
                   width_px / sensor_width_mm;
  return {focus_distance_m * k / (k + 1),
          k > 1.0 ? focus_distance_m * k / (k - 1) : std::numeric_limits<double>::infinity()};
}

void ApplyDepthOfField(const FDepthOfField& d, double focal_length_px, FRHITexture2D& image,
                       const FRHITexture2D& planar_depth, WorkerPool* pool,
                       const std::vector<FRowSpan>* rows) {
  const int32_t width = image.GetSizeXY().X, height = image.GetSizeXY().Y;
  if (width <= 0 || height <= 0 || !(planar_depth.GetSizeXY() == image.GetSizeXY()) ||
      !d.IsValid(focal_length_px, width)) {
    return;
  }
  // Most of a frame of a lens focused far away lies in its sharp band: depths are compared
  // first, as bits (positive halves order as their bits do), widened a little so that rounding
  // cannot skip a blurred pixel.
  const FDepthOfField::SharpBand band = d.SharpDepths(focal_length_px, width);
  const uint16_t near_bits = FFloat16(static_cast<float>(band.near_m * 1.001)).Encoded;
  const uint16_t far_bits =
      std::isinf(band.far_m) ? 0xFFFF : FFloat16(static_cast<float>(band.far_m * 0.999)).Encoded;
  // A depth never written holds its clear value everywhere.
  const FFloat16Color* depth = planar_depth.Pixels();
  const FFloat16& clear_depth = planar_depth.ClearValue().R;
  auto depth_bits = [&](std::size_t i) {
    return (depth != nullptr ? depth[i].R : clear_depth).Encoded;
  };
  // The circle's radius at pixel i, cut to the largest drawn; 0 in the sharp band.
  auto radius_at = [&](std::size_t i) {
    const FFloat16& depth_m = depth != nullptr ? depth[i].R : clear_depth;
    const uint16_t bits = depth_m.Encoded;
    if (bits > near_bits && bits < far_bits)
      return 0.0F;
    return static_cast<float>(std::min<double>(
        d.BlurRadiusPixels(depth_m.GetFloat(), focal_length_px, width), kMaxBlurRadiusPixels));
  };
  auto index = [width](int32_t u, int32_t v) {
    return static_cast<std::size_t>(v) * width + u;
  };

  // Circles are averaged in linear light, as the lens mixes it. Each row is looked at side by
  // side; a row with a pixel to blur gets its blurred pixels in a row of their own, from the
  // pixels as drawn, and they are written back once every row is done.
  const float* decode = SrgbDecodedHalves();
  FFloat16Color* pixels = image.Pixels();
  std::vector<std::vector<FFloat16Color>> blurred(height);
  // The rows looked at, a row an item: the few that blur are spread over the cores.
  std::vector<int32_t> looked_at;
  if (rows == nullptr) {
    looked_at.resize(static_cast<std::size_t>(height));
    std::iota(looked_at.begin(), looked_at.end(), 0);
  } else {
    for (const FRowSpan& span : *rows) {
      for (int32_t v = std::max(span.begin, 0); v < std::min(span.end, height); ++v)
        looked_at.push_back(v);
    }
  }
  auto blur_rows = [&](std::size_t first, std::size_t end) {
    // A row's pixels mostly share their depth (the ground's planar depth goes by the row), so
    // the last depth's circle is kept: its radius and, for each row of the circle, how far it
    // reaches to either side. The same pixels, in the same order, as testing every pixel of the
    // circle's square against its radius.
    uint16_t last_bits = depth_bits(index(0, looked_at[first]));
    float r = radius_at(index(0, looked_at[first]));
    int32_t reach = 0;
    int32_t half_width[2 * kMaxBlurRadiusPixels + 1];
    auto circle_of = [&]() {
      reach = static_cast<int32_t>(r);
      const float r2 = r * r;
      for (int32_t dv = -reach; dv <= reach; ++dv) {
        int32_t w = reach;
        while (w > 0 && static_cast<float>(w * w + dv * dv) > r2) --w;
        half_width[dv + reach] = static_cast<float>(dv * dv) > r2 ? -1 : w;
      }
    };
    if (r >= 1.0F)
      circle_of();
    for (std::size_t n = first; n < end; ++n) {
      const int32_t v = looked_at[n];
      for (int32_t u = 0; u < width; ++u) {
        const std::size_t i = index(u, v);
        const uint16_t bits = depth_bits(i);
        if (bits != last_bits) {
          last_bits = bits;
          r = radius_at(i);
          if (r >= 1.0F)
            circle_of();
        }
        if (r < 1.0F)
          continue;
        if (blurred[v].empty())
          blurred[v].assign(pixels + index(0, v), pixels + index(0, v) + width);
        Rgb sum;
        int samples = 0;
        for (int32_t dv = std::max(-reach, -v); dv <= std::min(reach, height - 1 - v); ++dv) {
          const int32_t w = half_width[dv + reach];
          const FFloat16Color* row = pixels + index(0, v + dv);
          for (int32_t du = std::max(-w, -u); du <= std::min(w, width - 1 - u); ++du) {
            const FFloat16Color& c = row[u + du];
            sum.r += decode[c.R.Encoded];
            sum.g += decode[c.G.Encoded];
            sum.b += decode[c.B.Encoded];
            ++samples;
          }
        }
        FFloat16Color& out = blurred[v][u];
        out.R.Encoded = SrgbEncodedHalfBits(sum.r / samples);
        out.G.Encoded = SrgbEncodedHalfBits(sum.g / samples);
        out.B.Encoded = SrgbEncodedHalfBits(sum.b / samples);
      }
    }
  };
  if (pool == nullptr)
    blur_rows(0, looked_at.size());
  else
    pool->ParallelFor(looked_at.size(), 1, blur_rows);
  for (int32_t v = 0; v < height; ++v) {
    if (!blurred[v].empty())
      std::copy(blurred[v].begin(), blurred[v].end(), pixels + index(0, v));
  }
}

}  // namespace engine
