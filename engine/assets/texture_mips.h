#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <Eigen/Core>

namespace engine {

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
  // Bilinear sample of one level, linear RGB.
  Eigen::Array3f SampleLevel(float u, float v, int level) const;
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

// The linear value of each sRGB byte.
const std::array<float, 256>& SrgbToLinearTable();

}  // namespace engine
