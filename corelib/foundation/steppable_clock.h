#pragma once

#include <atomic>

#include "corelib/foundation/clock_base.h"

namespace qalt {

// A clock that stands still until it is stepped. It starts at the wall time of construction, to
// the whole second below, so that what is read of it in milliseconds or microseconds falls the
// same way in every run of the same steps, and it advances in whole nanoseconds, so repeated steps
// never drift (1000 steps of 3 ms are exactly 3 s). Any thread may read it and wait on it; exactly
// one thread steps it, waking the waits.
class SteppableClock : public ClockBase {
 public:
  // Throws std::invalid_argument unless step is finite, not negative and below about 584 years.
  // A positive step shorter than 1 ns counts as 1 ns.
  explicit SteppableClock(TimeDeltaSec step = 0.02);

  TimePointNs nowNanos() const override { return current_.load(); }
  TimePointNs getStart() const override { return start_.load(); }
  // Advances by `amount` rounded to whole nanoseconds. A negative or non-finite amount leaves
  // the clock where it is (time never runs backwards) and is logged at a limited rate.
  TimePointNs stepBy(TimeDeltaSec amount) override;
  // Counts a step and advances by the step size.
  TimePointNs step() override;

  TimePointNs stepNanos() const { return step_ns_; }

 protected:
  // Nothing moves the clock but its steps, which wake the waits.
  std::chrono::nanoseconds wakeAfter(TimePointNs until) const override;

 private:
  std::atomic<TimePointNs> current_;
  std::atomic<TimePointNs> start_;
  const TimePointNs step_ns_;
};

}  // namespace qalt
