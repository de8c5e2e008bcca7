#pragma once

#include <atomic>
#include <cstdint>

#include "corelib/foundation/clock_types.h"

namespace qalt {

// A source of simulated time. Readers on any thread; a stepped clock is stepped by one thread.
class ClockBase {
 public:
  ClockBase() = default;
  virtual ~ClockBase() = default;
  ClockBase(const ClockBase&) = delete;
  ClockBase& operator=(const ClockBase&) = delete;

  virtual TimePointNs nowNanos() const = 0;
  // The clock's own time at its construction.
  virtual TimePointNs getStart() const = 0;
  // Advances a stepped clock by `amount`; the base ignores the amount and calls `step`.
  virtual TimePointNs stepBy(TimeDeltaSec amount);
  // Counts a step; a stepped clock also advances by its step size. Returns the new time.
  virtual TimePointNs step();
  // Waits until `duration` clock seconds have passed and returns the clock seconds waited; the
  // base spins (yielding), so on a stepped clock it waits for another thread's steps. Returns 0
  // at once for a non-positive duration.
  virtual TimeDeltaSec sleepFor(TimeDeltaSec duration);
  // Stops (true) or restarts (false) a clock that runs by itself, for a pause of the simulation;
  // any thread. A stepped clock already stands still between steps, so the base does nothing.
  virtual void setPaused(bool /*paused*/) {}

  int64_t getStepCount() const { return step_count_.load(); }

 private:
  std::atomic<int64_t> step_count_{0};
};

// Clock seconds from `since` to the clock's now (unsigned difference).
TimeDeltaSec clockDiffSeconds(const ClockBase& clock, TimePointNs since);

}  // namespace qalt
