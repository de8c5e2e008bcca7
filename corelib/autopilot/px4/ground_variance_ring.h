#pragma once

#include <cstdint>
#include <vector>

namespace qalt {

// Recent z samples of a landed vehicle, and their spread once the ring is full: the outer 10 %
// of the samples' range at each end is left out, so a single outlier does not count.
class GroundVarianceRing {
 public:
  struct Result {
    double variance = -1;  // -1 while fewer than `size` samples came, or when none is kept
    double mean = 0;
  };

  // Empties the ring with room for `size` samples; the counter wraps from `wrap` back to `size`.
  void restart(int32_t size = 25, int32_t wrap = 50, float trim_fraction = 0.1f);
  Result addSample(float z);

 private:
  std::vector<float> samples_ = std::vector<float>(25, 0.0f);
  int32_t size_ = 25;
  int32_t wrap_ = 50;
  float trim_fraction_ = 0.1f;
  int32_t count_ = 0;
};

}  // namespace qalt
