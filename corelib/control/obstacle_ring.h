#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "corelib/control/safety_verdict.h"

namespace qalt {

// Obstacle distances around a vehicle in `ticks` equal sectors. Tick 0 looks straight ahead
// (body x) and ticks grow towards the body's right (body y); each sector is 2*pi / ticks wide
// and centred on tick * 2*pi / ticks. A fresh ring sees nothing: every distance is half the
// largest float, every confidence 1. Whoever embeds the evaluator feeds the ring; `update`,
// `setAll` and the minimum queries may run on different threads.
class ObstacleRing {
 public:
  // With `odd_blindspots` every odd tick is a blind spot, which widens a query window that
  // starts or ends on it. Throws std::invalid_argument unless ticks >= 1.
  ObstacleRing(int32_t ticks, bool odd_blindspots);

  // tick modulo ticks, in [0, ticks).
  int32_t wrap(int32_t tick) const;

  // Sets the sectors tick - window .. tick + window (wrapped) to the reading.
  void update(float distance, int32_t tick, int32_t window, float confidence);
  // Copies the first `ticks` values of each list. Throws std::invalid_argument when either list
  // is shorter than the ring.
  void setAll(const std::vector<float>& distances, const std::vector<float>& confidences);

  // The nearest obstacle in the window from..to (either end may lie outside [0, ticks)); a blind
  // spot at either end widens the window by one tick on that side.
  ObstacleInfo getMinDistance(int32_t from, int32_t to) const;
  // The nearest obstacle all around.
  ObstacleInfo getMinDistanceAll() const;

  // The tick whose sector holds `angle` (radians, body frame); may be negative or >= ticks.
  int32_t angleToTick(float angle) const;
  // Centre, start and end angle of a tick's sector, radians.
  float tickToAngle(int32_t tick) const;
  float tickToAngleStart(int32_t tick) const;
  float tickToAngleEnd(int32_t tick) const;

  int32_t ticks() const { return ticks_; }

 private:
  // The caller holds mutex_. Scans from..to in order, wrapping; the first of equal minima wins.
  ObstacleInfo minInWindow(int32_t from, int32_t to) const;

  std::vector<float> distances_;
  std::vector<float> confidences_;
  const int32_t ticks_;
  std::vector<bool> blind_spots_;
  mutable std::mutex mutex_;
};

}  // namespace qalt
