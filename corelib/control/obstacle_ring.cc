/*
 * Keeps one distance and one confidence per sector around the vehicle and finds the nearest
 * reading in a window or in the whole ring. Writers and the minimum queries take the same mutex,
 * so a query never sees a half-written update. Ticks may run past either end of the ring; wrap
 * brings them back before an array is indexed. The angle conversions read only the fixed tick
 * count and need no lock.
 */
#include "corelib/control/obstacle_ring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "corelib/foundation/string_utils.h"

namespace qalt {
namespace {

using common_utils::Utils::formatString;

// pi and 2*pi in single precision, as the sector arithmetic takes them.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// Half the largest float: far enough never to count as an obstacle, and still finite after an
// added clearance.
constexpr float kNoObstacleDistance = 1.7014117e38f;

}  // namespace

ObstacleRing::ObstacleRing(int32_t ticks, bool odd_blindspots) : ticks_(ticks) {
  if (ticks < 1) {
    throw std::invalid_argument(
        formatString("ObstacleRing: ticks must be at least 1, got %d", ticks));
  }
  distances_.assign(ticks, kNoObstacleDistance);
  confidences_.assign(ticks, 1.0f);
  blind_spots_.assign(ticks, false);
  if (odd_blindspots) {
    // The neighbours of a blind tick are open, across the seam too: with 8 ticks, 7 is followed by
    // 0. One step of widening in getMinDistance is therefore enough.
    for (int32_t tick = 1; tick < ticks; tick += 2) {
      blind_spots_[tick] = true;
    }
  }
}

int32_t ObstacleRing::wrap(int32_t tick) const {
  // The remainder keeps the sign of the dividend: with 8 ticks, -3 % 8 is -3, and adding 8 gives
  // sector 5.
  const int32_t wrapped = tick % ticks_;
  return wrapped < 0 ? wrapped + ticks_ : wrapped;
}

void ObstacleRing::update(float distance, int32_t tick, int32_t window, float confidence) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int32_t t = tick - window; t <= tick + window; ++t) {
    const int32_t i = wrap(t);
    distances_[i] = distance;
    confidences_[i] = confidence;
  }
}

void ObstacleRing::setAll(const std::vector<float>& distances,
                          const std::vector<float>& confidences) {
  if (distances.size() < distances_.size() || confidences.size() < confidences_.size()) {
    throw std::invalid_argument(
        formatString("ObstacleRing::setAll: needs %d distances and %d confidences, got %zu and %zu",
                     ticks_, ticks_, distances.size(), confidences.size()));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::copy_n(distances.begin(), ticks_, distances_.begin());
  std::copy_n(confidences.begin(), ticks_, confidences_.begin());
}

ObstacleInfo ObstacleRing::getMinDistance(int32_t from, int32_t to) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (blind_spots_[wrap(from)]) {
    --from;
  }
  if (blind_spots_[wrap(to)]) {
    ++to;
  }
  return minInWindow(from, to);
}

ObstacleInfo ObstacleRing::getMinDistanceAll() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return minInWindow(0, ticks_ - 1);
}

ObstacleInfo ObstacleRing::minInWindow(int32_t from, int32_t to) const {
  // Ends in reverse order mean a window across the seam: with 8 ticks, 6..1 becomes 6..9 and
  // visits 6, 7, 0, 1. Ends already in order, such as -1..1, are only wrapped step by step.
  if (from > to) {
    from = wrap(from);
    to = wrap(to);
    if (from > to) {
      to += ticks_;
    }
  }
  // A window that sees only "no obstacle" beyond the largest float reports its first tick.
  ObstacleInfo result;
  result.tick = wrap(from);
  result.distance = std::numeric_limits<float>::max();
  result.confidence = 0;
  for (int32_t t = from; t <= to; ++t) {
    const int32_t i = wrap(t);
    if (distances_[i] < result.distance) {
      result.tick = i;
      result.distance = distances_[i];
      result.confidence = confidences_[i];
    }
  }
  return result;
}

int32_t ObstacleRing::angleToTick(float angle) const {
  // Rounds to the nearest sector centre; floor keeps this right for negative angles, where a plain
  // cast would round towards zero. With 8 ticks, pi/4 gives floor(1.5) = 1 and -pi/2 gives
  // floor(-1.5) = -2, which wrap turns into 6.
  return static_cast<int32_t>(std::floor((static_cast<float>(ticks_) * angle / kPi + 1.0f) * 0.5f));
}

float ObstacleRing::tickToAngle(int32_t tick) const {
  return static_cast<float>(tick) * kTwoPi / static_cast<float>(ticks_);
}

float ObstacleRing::tickToAngleStart(int32_t tick) const {
  return static_cast<float>(2 * tick - 1) * kPi / static_cast<float>(ticks_);
}

float ObstacleRing::tickToAngleEnd(int32_t tick) const {
  return static_cast<float>(2 * tick + 1) * kPi / static_cast<float>(ticks_);
}

}  // namespace qalt
