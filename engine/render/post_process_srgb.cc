#include "engine/render/post_process_srgb.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/render/float16.h"
#include "engine/render/post_process_image_internal.h"

namespace engine::post_process_internal {
namespace {

// Positive floats order as their bits do; a bucket is the floats that share their exponent and
// ten leading mantissa bits, across which the encoded half moves by a step or two.
constexpr int kBucketShift = 13;

// The power's halves, from the first float above the knee to 1: the half never falls as the
// value rises there, so a value's half is the last whose least value it reaches.
class PowerHalves {
 public:
  PowerHalves() {
    const uint32_t lo = FloatBits(kSrgbEncodeKnee) + 1, hi = FloatBits(1.0F);
    first_code_ = SrgbEncodedHalfBitsByPower(FloatFromBits(lo));
    const uint16_t last_code = SrgbEncodedHalfBitsByPower(1.0F);
    // The least value of each half, from first_code_ on.
    std::vector<float> least{FloatFromBits(lo)};
    uint32_t from = lo;
    for (uint32_t code = first_code_ + 1U; code <= last_code; ++code) {
      // The least bits in [from, hi] whose half is `code` or more.
      uint32_t a = from, b = hi;
      while (a < b) {
        const uint32_t mid = a + (b - a) / 2;
        if (SrgbEncodedHalfBitsByPower(FloatFromBits(mid)) >= code)
          b = mid;
        else
          a = mid + 1;
      }
      least.push_back(FloatFromBits(a));
      from = a;
    }
    first_bucket_ = lo >> kBucketShift;
    const uint32_t last_bucket = hi >> kBucketShift;
    buckets_.resize(last_bucket - first_bucket_ + 1);
    for (uint32_t q = first_bucket_; q <= last_bucket; ++q) {
      const float start = FloatFromBits(std::max(q << kBucketShift, lo));
      const float end = FloatFromBits(std::min((q + 1) << kBucketShift, hi + 1));
      const auto first = std::upper_bound(least.begin(), least.end(), start) - 1;
      Bucket& bucket = buckets_[q - first_bucket_];
      bucket.code = static_cast<uint16_t>(first_code_ + (first - least.begin()));
      // The halves that begin inside the bucket, at most two (checked where the table is made).
      for (auto next = first + 1; next != least.end() && *next < end; ++next) {
        if (bucket.rise[0] == kNever)
          bucket.rise[0] = *next;
        else if (bucket.rise[1] == kNever)
          bucket.rise[1] = *next;
        else
          throw std::logic_error("more halves begin in an encoding bucket than it holds");
      }
    }
  }

  // For kSrgbEncodeKnee < linear <= 1: one look into the table and two comparisons, none of
  // them a branch the processor must guess.
  uint16_t Of(float linear) const {
    const Bucket& bucket = buckets_[(FloatBits(linear) >> kBucketShift) - first_bucket_];
    return static_cast<uint16_t>(bucket.code + (linear >= bucket.rise[0] ? 1 : 0) +
                                 (linear >= bucket.rise[1] ? 1 : 0));
  }

 private:
  static constexpr float kNever = std::numeric_limits<float>::infinity();
  // The half of the bucket's first value, and the values from which the next ones begin.
  struct Bucket {
    float rise[2] = {kNever, kNever};
    uint16_t code = 0;
  };

  uint16_t first_code_ = 0;
  uint32_t first_bucket_ = 0;
  std::vector<Bucket> buckets_;
};

}  // namespace

uint16_t SrgbEncodedHalfBitsByPower(float linear) {
  return FFloat16(SrgbEncode(linear)).Encoded;
}

uint16_t SrgbEncodedHalfBits(float linear) {
  // The comparisons also send NaN the plain way.
  if (!(linear > kSrgbEncodeKnee && linear <= 1.0F))
    return SrgbEncodedHalfBitsByPower(linear);
  static const PowerHalves halves;
  return halves.Of(linear);
}

}  // namespace engine::post_process_internal
