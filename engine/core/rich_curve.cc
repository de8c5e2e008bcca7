/*
 * Keeps keys sorted by binary search, dropping non-finite ones, and interpolates between the two
 * keys around a time.
 */
#include "engine/core/rich_curve.h"

#include <algorithm>
#include <cmath>

namespace engine {

void FRichCurve::AddKey(float time, float value) {
  if (!std::isfinite(time) || !std::isfinite(value))
    return;
  auto at = std::lower_bound(keys_.begin(), keys_.end(), time, [](const FKey& key, float t) {
    return key.Time < t;
  });
  if (at != keys_.end() && at->Time == time) {
    at->Value = value;
    return;
  }
  keys_.insert(at, FKey{time, value});
}

float FRichCurve::Eval(float time) const {
  if (keys_.empty())
    return 0.0f;
  // Written as a negation so that a NaN time also stops here and reads the first value.
  if (!(time > keys_.front().Time))
    return keys_.front().Value;
  if (time >= keys_.back().Time)
    return keys_.back().Value;
  auto upper = std::upper_bound(keys_.begin(), keys_.end(), time, [](float t, const FKey& key) {
    return t < key.Time;
  });
  // The checks above leave a key on both sides: (0, 10) and (4, 30) read at 1 give alpha 0.25, so
  // 15.
  const FKey& b = *upper;
  const FKey& a = *(upper - 1);
  const float alpha = (time - a.Time) / (b.Time - a.Time);
  return a.Value + alpha * (b.Value - a.Value);
}

}  // namespace engine
