/*
 * Builds a texture's mip chain once, in the constructor: the input bytes become level 0, each
 * further level is filtered from the one before until 1 × 1, and a last pass decodes all levels
 * into the linear copy that SampleLevel reads. Colour is averaged as linear values and rounded
 * back to bytes, so a level derives from its predecessor's rounded texels. Texel decodes the bytes
 * through the same table and so agrees with the linear copy.
 */
#include "engine/assets/texture_mips.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace engine {
namespace {

uint8_t SrgbByte(float linear) {
  const float c = std::clamp(linear, 0.0F, 1.0F);
  const float e = c <= 0.0031308F ? 12.92F * c : 1.055F * std::pow(c, 1.0F / 2.4F) - 0.055F;
  return static_cast<uint8_t>(std::lround(e * 255.0F));
}

// Wraps a texel index into [0, size).
int32_t Wrap(int32_t i, int32_t size) {
  // The remainder takes the sign of the dividend: for size 4, index -1 gives -1 and then 3.
  i %= size;
  return i < 0 ? i + size : i;
}

}  // namespace

const std::array<float, 256>& SrgbToLinearTable() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const float c = static_cast<float>(i) / 255.0F;
      t[i] = c <= 0.04045F ? c / 12.92F : std::pow((c + 0.055F) / 1.055F, 2.4F);
    }
    return t;
  }();
  return table;
}

FTextureMips::FTextureMips(int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
  // The sign tests come first because a negative size would turn huge in the size_t casts.
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    throw std::invalid_argument("texture of " + std::to_string(width) + "x" +
                                std::to_string(height) + " texels with " +
                                std::to_string(rgba.size()) + " bytes");
  }
  Level base(width, height);
  base.texels.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < base.texels.size(); ++i)
    base.texels[i] = {rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]};
  levels_.push_back(std::move(base));
  const std::array<float, 256>& linear = SrgbToLinearTable();
  // Each level averages 2 × 2 texels of the one above in linear light (an odd last row or
  // column joins the one before it).
  while (levels_.back().width > 1 || levels_.back().height > 1) {
    // The push_back that ends this pass may reallocate levels_ and leave this reference dangling,
    // so it is taken afresh each time round.
    const Level& above = levels_.back();
    Level next(std::max(1, above.width / 2), std::max(1, above.height / 2));
    next.texels.resize(static_cast<size_t>(next.width) * next.height);
    for (int32_t y = 0; y < next.height; ++y) {
      const int32_t y0 = std::min(2 * y, above.height - 1);
      // With 5 rows above, the 2 new rows cover rows 0 to 1 and 2 to 4; with a single row above,
      // y0 and y1 are both 0.
      const int32_t y1 =
          y == next.height - 1 ? above.height - 1 : std::min(2 * y + 1, above.height - 1);
      for (int32_t x = 0; x < next.width; ++x) {
        const int32_t x0 = std::min(2 * x, above.width - 1);
        const int32_t x1 =
            x == next.width - 1 ? above.width - 1 : std::min(2 * x + 1, above.width - 1);
        float sum[4] = {0, 0, 0, 0};
        int count = 0;
        for (int32_t sy = y0; sy <= y1; ++sy) {
          for (int32_t sx = x0; sx <= x1; ++sx) {
            const std::array<uint8_t, 4>& t =
                above.texels[static_cast<size_t>(sy) * above.width + sx];
            for (int c = 0; c < 3; ++c) sum[c] += linear[t[c]];
            sum[3] += t[3];
            ++count;
          }
        }
        std::array<uint8_t, 4>& out = next.texels[static_cast<size_t>(y) * next.width + x];
        for (int c = 0; c < 3; ++c) out[c] = SrgbByte(sum[c] / count);
        out[3] = static_cast<uint8_t>(std::lround(sum[3] / count));
      }
    }
    levels_.push_back(std::move(next));
  }
  for (Level& level : levels_) {
    level.linear.resize(level.texels.size());
    for (size_t i = 0; i < level.texels.size(); ++i) {
      const std::array<uint8_t, 4>& t = level.texels[i];
      level.linear[i] = {{linear[t[0]], linear[t[1]], linear[t[2]], 0.0F}};
    }
  }
}

// `level` must lie in 0 to NumLevels() - 1, as it is not clamped here; x and y wrap, negative ones
// included.
Eigen::Array3f FTextureMips::Texel(int level, int32_t x, int32_t y) const {
  const Level& l = levels_[static_cast<size_t>(level)];
  const std::array<float, 256>& linear = SrgbToLinearTable();
  const std::array<uint8_t, 4>& t =
      l.texels[static_cast<size_t>(Wrap(y, l.height)) * l.width + Wrap(x, l.width)];
  return Eigen::Array3f(linear[t[0]], linear[t[1]], linear[t[2]]);
}

}  // namespace engine
