#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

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
  // Bilinear sample of one level, linear RGB. Inlined where it is called: a Scene image samples
  // once a pixel, and a called sample's colour came back through memory lane by lane.
  __attribute__((always_inline)) inline Eigen::Array3f SampleLevel(float u, float v,
                                                                   int level) const {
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
    const int32_t x0 = l.across.Wrap(ix), y0 = l.down.Wrap(iy);
    const int32_t x1 = x0 + 1 == l.width ? 0 : x0 + 1;
    const int32_t y1 = y0 + 1 == l.height ? 0 : y0 + 1;
    // Plain floats: the weights of the four texels, then each channel.
    const float wa = (1.0F - ax) * (1.0F - ay), wb = ax * (1.0F - ay);
    const float wc = (1.0F - ax) * ay, wd = ax * ay;
    const FLinearTexel* row0 = l.linear.data() + static_cast<size_t>(y0) * l.width;
    const FLinearTexel* row1 = l.linear.data() + static_cast<size_t>(y1) * l.width;
#if defined(__SSE2__)
    // The channels side by side, each by the same products and sums, in the same order.
    __m128 sum = _mm_mul_ps(_mm_set1_ps(wa), _mm_load_ps(row0[x0].rgb));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(wb), _mm_load_ps(row0[x1].rgb)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(wc), _mm_load_ps(row1[x0].rgb)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(wd), _mm_load_ps(row1[x1].rgb)));
    return Eigen::Array3f(_mm_cvtss_f32(sum), _mm_cvtss_f32(_mm_shuffle_ps(sum, sum, 1)),
                          _mm_cvtss_f32(_mm_shuffle_ps(sum, sum, 2)));
#else
    const float* a = row0[x0].rgb;
    const float* b = row0[x1].rgb;
    const float* c = row1[x0].rgb;
    const float* d = row1[x1].rgb;
    return Eigen::Array3f(wa * a[0] + wb * b[0] + wc * c[0] + wd * d[0],
                          wa * a[1] + wb * b[1] + wc * c[1] + wd * d[1],
                          wa * a[2] + wb * b[2] + wc * c[2] + wd * d[2]);
#endif
  }
  // Bilinear sample of the level for a pixel that covers `footprint` image texels.
  __attribute__((always_inline)) inline Eigen::Array3f Sample(float u, float v,
                                                              float footprint) const {
    return SampleLevel(u, v, LevelFor(footprint));
  }
  // The texel (x, y) of a level, linear RGB.
  Eigen::Array3f Texel(int level, int32_t x, int32_t y) const;

 private:
  // A texel index wrapped into [0, size): a mask for a power of two; otherwise, for an index
  // within 2^32 of zero, the remainder by a multiply with the size's reciprocal scaled by 2^64
  // (exact for every 32-bit dividend), as a divide per sample cost the sampler its latency.
  class FWrap {
   public:
    explicit FWrap(int32_t size)
        : size_(size),
          power_of_two_((size & (size - 1)) == 0),
          reciprocal_(~uint64_t{0} / static_cast<uint32_t>(size) + 1) {}
    int32_t Wrap(int64_t i) const {
      if (power_of_two_)
        return static_cast<int32_t>(i & (size_ - 1));
      constexpr int64_t kReach = int64_t{1} << 32;
      if (i >= 0 && i < kReach)
        return static_cast<int32_t>(Remainder(static_cast<uint32_t>(i)));
      if (i < 0 && i > -kReach) {
        const uint32_t r = Remainder(static_cast<uint32_t>(-i));
        return r == 0 ? 0 : size_ - static_cast<int32_t>(r);
      }
      const auto r = static_cast<int32_t>(i % size_);
      return r < 0 ? r + size_ : r;
    }

   private:
    uint32_t Remainder(uint32_t i) const {
      __extension__ using Wide = unsigned __int128;
      const uint64_t fraction = reciprocal_ * i;
      return static_cast<uint32_t>((static_cast<Wide>(fraction) * static_cast<uint32_t>(size_)) >>
                                   64);
    }
    int32_t size_;
    bool power_of_two_;
    uint64_t reciprocal_;
  };

  // A texel's linear channels (the sRGB bytes through SrgbToLinearTable) and a spare lane, for
  // a sample that reads its four texels whole rather than a table entry per channel.
  struct alignas(16) FLinearTexel {
    float rgb[4];
  };

  struct Level {
    Level(int32_t w, int32_t h) : width(w), height(h), across(w), down(h) {}
    int32_t width = 0;
    int32_t height = 0;
    FWrap across;
    FWrap down;
    // R, G, B, A bytes of each texel.
    std::vector<std::array<uint8_t, 4>> texels;
    // The same texels in linear light, for sampling.
    std::vector<FLinearTexel> linear;
  };
  std::vector<Level> levels_;
};

}  // namespace engine
