#pragma once

#include <functional>

#include "corelib/foundation/clock_base.h"

namespace qalt {

// Wall time scaled about the clock's construction: one clock second lasts `scale` wall seconds,
// so the clock runs 1 / scale times as fast as the wall clock. Its time points start at the wall
// time of construction, so they keep their meaning as time since 1970 at any speed; at scale 1
// they are the wall time. A clock too fast for 64 bits saturates instead of wrapping.
// Immutable after construction; any thread may read it.
class ScalableClock : public ClockBase {
 public:
  using WallTimeSource = std::function<TimePointNs()>;

  // Throws std::invalid_argument unless scale is positive and finite and latency finite.
  explicit ScalableClock(double scale = 1, double latency = 0);
  // The same over another wall-time source (nanoseconds since 1970), for tests.
  ScalableClock(double scale, double latency, WallTimeSource wall_time);

  TimePointNs nowNanos() const override;
  TimePointNs getStart() const override { return start_; }
  // Sleeps `toWallDelta(duration)` wall seconds for durations over 2 ms; spins for shorter ones.
  TimeDeltaSec sleepFor(TimeDeltaSec duration) override;

  // The wall duration of a clock duration.
  virtual TimeDeltaSec toWallDelta(TimeDeltaSec clock_sec) const { return clock_sec * scale_; }
  // The clock duration of a wall duration.
  virtual TimeDeltaSec fromWallDelta(TimeDeltaSec wall_sec) const { return wall_sec / scale_; }

 private:
  TimePointNs clockTimeAt(TimePointNs wall) const;

  const double scale_;
  const double latency_;
  const double offset_ns_;
  const WallTimeSource wall_time_;
  const TimePointNs wall_anchor_;
  const TimePointNs start_;
};

}  // namespace qalt
