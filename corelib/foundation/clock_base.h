#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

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
  // Waits until `duration` clock seconds have passed and returns the clock seconds waited (on a
  // stepped clock, until other threads have stepped it that far). Returns 0 at once for a
  // non-positive duration.
  virtual TimeDeltaSec sleepFor(TimeDeltaSec duration);
  // Stops (true) or restarts (false) a clock that runs by itself, for a pause of the simulation;
  // any thread. A stepped clock already stands still between steps, so the base does nothing.
  virtual void setPaused(bool /*paused*/) {}

  // Sleeps until the clock reads `until` or later (true), or until `cancel` (may be null) is
  // seen raised (false): the raiser calls `interruptWaits` after raising it. Nothing spins: a
  // stepped clock wakes its waits as it moves, a clock that runs by itself sleeps until the
  // wall time at which it will get there.
  bool waitUntil(TimePointNs until, const std::atomic<bool>* cancel = nullptr);
  // Wakes every `waitUntil`, so that each looks at its flag again; any thread.
  void interruptWaits();

  int64_t getStepCount() const { return step_count_.load(); }

 protected:
  // For clocks that move by steps or resume: wakes the waits once the new time can be read.
  void notifyWaits();
  // How long a wait may sleep before it reads the clock again if nothing wakes it. The base
  // reads it again every millisecond, for clocks that move without telling.
  virtual std::chrono::nanoseconds wakeAfter(TimePointNs until) const;

 private:
  std::atomic<int64_t> step_count_{0};
  std::mutex wait_mutex_;
  std::condition_variable wait_changed_;
  std::atomic<int> waiting_{0};
  // Counts the notices, so a wait tells one that came while it read the clock.
  std::atomic<uint64_t> notices_{0};
};

// Clock seconds from `since` to the clock's now (unsigned difference).
TimeDeltaSec clockDiffSeconds(const ClockBase& clock, TimePointNs since);

}  // namespace qalt
