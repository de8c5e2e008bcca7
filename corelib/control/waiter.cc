#include "corelib/control/waiter.h"

#include <stdexcept>
#include <thread>

#include "corelib/foundation/global_clock.h"

namespace qalt {
namespace {

// Polls the clock and the flag until `seconds` have passed since `since`; returns whether the
// flag stayed clear. The wait spins (with a yield) so a stepped clock is followed closely.
bool napUntil(const std::atomic<bool>& cancel_flag, TimePointNs since, TimeDeltaSec seconds) {
  const ClockBase& clock = *getGlobalClock();
  while (!cancel_flag.load() && clockDiffSeconds(clock, since) < seconds) {
    std::this_thread::yield();
  }
  return !cancel_flag.load();
}

}  // namespace

Waiter::Waiter(TimeDeltaSec period, TimeDeltaSec timeout, const std::atomic<bool>* cancel_flag)
    : period_(period), timeout_(timeout), cancel_flag_(cancel_flag) {
  start_time_ = period_start_ = getGlobalClock()->nowNanos();
}

bool Waiter::waitNextPeriod() {
  if (is_complete_) {
    throw std::domain_error(
        "Process was already complete. This instance of Waiter shouldn't be reused!");
  }
  const ClockBase& clock = *getGlobalClock();
  // One reading for both the time-out and the nap: a clock stepped between two readings would
  // otherwise stretch the nap to a full period past the step, and a stepper waiting for the
  // next command would wait for ever.
  const TimePointNs now = clock.nowNanos();
  if (elapsedBetween(now, start_time_) >= timeout_) {
    return false;
  }
  const TimeDeltaSec remaining = period_ - elapsedBetween(now, period_start_);
  bool result = false;
  if (!cancel_flag_->load()) {
    result = napUntil(*cancel_flag_, now, remaining);
  }
  period_start_ = clock.nowNanos();
  return result;
}

bool Waiter::hasTimedOut() const {
  if (is_complete_) {
    return false;
  }
  return clockDiffSeconds(*getGlobalClock(), start_time_) >= timeout_;
}

bool sleepUnlessCancelled(const std::atomic<bool>& cancel_flag, TimeDeltaSec seconds) {
  if (cancel_flag.load()) {
    return false;
  }
  if (seconds <= 0) {
    return true;
  }
  return napUntil(cancel_flag, getGlobalClock()->nowNanos(), seconds);
}

}  // namespace qalt
