/*
 * Keeps the latest z samples in a ring and, once it is full, gives their mean and variance without
 * those near either end of the range.
 */
#include "corelib/autopilot/px4/ground_variance_ring.h"

#include <algorithm>

namespace qalt {

void GroundVarianceRing::restart(int32_t size, int32_t wrap, float trim_fraction) {
  samples_.assign(static_cast<size_t>(size), 0.0f);
  size_ = size;
  wrap_ = wrap;
  trim_fraction_ = trim_fraction;
  count_ = 0;
}

GroundVarianceRing::Result GroundVarianceRing::addSample(float z) {
  samples_[static_cast<size_t>(count_ % size_)] = z;
  // With size 25 and wrap 50 the count goes from 49 to 25: still full, and the next slot is 0
  // either way.
  if (++count_ == wrap_) {
    count_ = size_;
  }
  Result result;
  if (count_ < size_) {
    return result;
  }
  const auto [low, high] = std::minmax_element(samples_.begin(), samples_.end());
  const float min = *low;
  const float max = *high;
  // Samples spanning 0 to 10 with a fraction of 0.1 keep 1 to 9; equal samples give a band of 0
  // and all stay.
  const float band = trim_fraction_ * (max - min);
  double sum = 0;
  int kept = 0;
  for (float s : samples_) {
    if (s >= min + band && s <= max - band) {
      sum += s;
      ++kept;
    }
  }
  if (kept == 0) {
    result.mean = (max - min) * 0.5 + min;
    return result;
  }
  result.mean = sum / kept;
  double squares = 0;
  for (float s : samples_) {
    if (s >= min + band && s <= max - band) {
      squares += (s - result.mean) * (s - result.mean);
    }
  }
  result.variance = squares / kept;
  return result;
}

}  // namespace qalt
