#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <Eigen/Core>

namespace engine {

// The linear value of each sRGB byte.
const std::array<float, 256>& SrgbToLinearTable();

// A texture as the renderer samples it: the image and its chain of mip levels, each half the
// size of the one before (rounded down, at least 1) down to 1 × 1, texels kept as sRGB bytes.
// Immutable, so a frame being drawn keeps reading the pixels it started with while the texture
// is replaced. Texture coordinates repeat: (0, 0) is the top-left corner of the image, (1, 1)
// its bottom-right corner.
class FTextureMips {
 public:
  // `rgba`: width × height × 4 sRGB-encoded bytes, rows top to bottom (alpha is not used).
  // Throws std::invalid_argument for a size of 0 or a byte count that does not match.
  FTextureMips(int32_t width, int32_t height, const std::vector<uint8_t>& rgba);

  int32_t Width() const { return levels_.front().width; }
  int32_t Height() const { return levels_.front().height; }
  int NumLevels() const { return static_cast<int>(levels_.size()); }

  // The level whose texels each cover about `footprint` texels of the image: 0 for a footprint
  // of one texel or less, then one level per doubling (nearest), the smallest level at most.
  int LevelFor(float footprint) const {
    if (!(footprint > 1.0F))
      return 0;
    // floor(log2(footprint) + 1/2), the nearest level, from the float's exponent.
    uint32_t bits;
    const float scaled = footprint * 1.41421356F;
    std::memcpy(&bits, &scaled, sizeof bits);
    const int level = static_cast<int>((bits >> 23) & 0xFFU) - 127;
    return level < NumLevels() - 1 ? level : NumLevels() - 1;
  }
  // Bilinear sample of one level, linear RGB. Inline: a Scene image samples once a pixel.
  Eigen::Array3f SampleLevel(float u, float v, int level) const {
    const Level& l = levels_[static_cast<size_t>(std::clamp(level, 0, NumLevels() - 1))];
    // Texel centres sit at (i + 1/2) / size.
    const float x = u * static_cast<float>(l.width) - 0.5F;
    const float y = v * static_cast<float>(l.height) - 0.5F;
    // Beyond this the texel index no longer fits, and the texture repeats past any precision.
    constexpr float kFarthest = 1e15F;
    if (!(std::fabs(x) < kFarthest) || !(std::fabs(y) < kFarthest))
      return Eigen::Array3f::Zero();
    // Floors by truncation (std::floor is a library call on the baseline instruction set).
    const auto floor = [](float f) {
      const auto i = static_cast<int64_t>(f);
      return static_cast<float>(i) > f ? i - 1 : i;
    };
    const int64_t ix = floor(x), iy = floor(y);
    const float ax = x - static_cast<float>(ix), ay = y - static_cast<float>(iy);
    const auto wrapped = [](int64_t i, int32_t size) {
      if ((size & (size - 1)) == 0)
        return static_cast<int32_t>(i & (size - 1));
      const auto r = static_cast<int32_t>(i % size);
      return r < 0 ? r + size : r;
    };
    const int32_t x0 = wrapped(ix, l.width), y0 = wrapped(iy, l.height);
    const int32_t x1 = x0 + 1 == l.width ? 0 : x0 + 1;
    const int32_t y1 = y0 + 1 == l.height ? 0 : y0 + 1;
    const float* linear = SrgbToLinearTable().data();
    const std::array<uint8_t, 4>* row0 = l.texels.data() + static_cast<size_t>(y0) * l.width;
    const std::array<uint8_t, 4>* row1 = l.texels.data() + static_cast<size_t>(y1) * l.width;
    const std::array<uint8_t, 4>& a = row0[x0];
    const std::array<uint8_t, 4>& b = row0[x1];
    const std::array<uint8_t, 4>& c = row1[x0];
    const std::array<uint8_t, 4>& d = row1[x1];
    // Plain floats: the weights of the four texels, then each channel.
    const float wa = (1.0F - ax) * (1.0F - ay), wb = ax * (1.0F - ay);
    const float wc = (1.0F - ax) * ay, wd = ax * ay;
    return Eigen::Array3f(
        wa * linear[a[0]] + wb * linear[b[0]] + wc * linear[c[0]] + wd * linear[d[0]],
        wa * linear[a[1]] + wb * linear[b[1]] + wc * linear[c[1]] + wd * linear[d[1]],
        wa * linear[a[2]] + wb * linear[b[2]] + wc * linear[c[2]] + wd * linear[d[2]]);
  }
  // Bilinear sample of the level for a pixel that covers `footprint` image texels.
  Eigen::Array3f Sample(float u, float v, float footprint) const {
    return SampleLevel(u, v, LevelFor(footprint));
  }
  // The texel (x, y) of a level, linear RGB.
  Eigen::Array3f Texel(int level, int32_t x, int32_t y) const;

 private:
  struct Level {
    int32_t width = 0;
    int32_t height = 0;
    // R, G, B, A bytes of each texel.
    std::vector<std::array<uint8_t, 4>> texels;
  };
  std::vector<Level> levels_;
};

}  // namespace engine
