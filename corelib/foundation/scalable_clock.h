#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "corelib/foundation/clock_base.h"

namespace qalt {

// Wall time scaled about the clock's construction: one clock second lasts `scale` wall seconds,
// so the clock runs 1 / scale times as fast as the wall clock. Its time points start at the wall
// time of construction, so they keep their meaning as time since 1970 at any speed; at scale 1
// they are the wall time until the first pause. A clock too fast for 64 bits saturates instead
// of wrapping. While paused it stands at the time it had when paused, and on resuming goes on
// from there, so paused wall time never counts as clock time. Any thread may read, pause and
// resume it.
class ScalableClock : public ClockBase {
 public:
  using WallTimeSource = std::function<TimePointNs()>;

  // Throws std::invalid_argument unless scale is positive and finite and latency finite.
  explicit ScalableClock(double scale = 1, double latency = 0);
  // The same over another wall-time source (nanoseconds since 1970), for tests.
  ScalableClock(double scale, double latency, WallTimeSource wall_time);

  TimePointNs nowNanos() const override;
  TimePointNs getStart() const override { return start_; }
  // Sleeps `toWallDelta(duration)` wall seconds for durations over 2 ms. A shorter one waits on
  // the clock, so it also waits out a pause; a long one is wall time and does not.
  TimeDeltaSec sleepFor(TimeDeltaSec duration) override;
  // Pausing a paused clock or resuming a running one changes nothing.
  void setPaused(bool paused) override;
  bool isPaused() const { return paused_wall_.load() != 0; }

  // The wall duration of a clock duration.
  virtual TimeDeltaSec toWallDelta(TimeDeltaSec clock_sec) const { return clock_sec * scale_; }
  // The clock duration of a wall duration.
  virtual TimeDeltaSec fromWallDelta(TimeDeltaSec wall_sec) const { return wall_sec / scale_; }

 protected:
  // The wall time the running clock needs to get there; paused, until it resumes.
  std::chrono::nanoseconds wakeAfter(TimePointNs until) const override;

 private:
  TimePointNs clockTimeAt(TimePointNs wall) const;
  // The wall time less every paused interval: the wall time the clock follows.
  TimePointNs runningWall() const;

  const double scale_;
  const double latency_;
  const double offset_ns_;
  const WallTimeSource wall_time_;
  const TimePointNs wall_anchor_;
  const TimePointNs start_;

  // Pause state, written under `pause_mutex_` between two increments of `pause_sequence_`
  // (odd while a write is under way), so a reader that sees the sequence unchanged around its
  // reads has a consistent pair without taking a lock.
  std::mutex pause_mutex_;
  std::atomic<uint64_t> pause_sequence_{0};
  // The running wall time at the pause; 0 while running.
  std::atomic<TimePointNs> paused_wall_{0};
  // Wall nanoseconds spent paused so far.
  std::atomic<TimePointNs> excluded_ns_{0};
};

}  // namespace qalt
