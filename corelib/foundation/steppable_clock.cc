/*
 * Advances simulated time as a whole number of nanoseconds in an atomic counter. Durations are
 * range-checked and rounded before they are added, and waiting threads are notified after the
 * addition, so they wake to the new time. A bad step size makes construction throw, while a bad
 * amount passed later is logged and leaves the time unchanged.
 */
#include "corelib/foundation/steppable_clock.h"

#include <cmath>
#include <stdexcept>

#include "corelib/foundation/rate_limited_log.h"
#include "corelib/foundation/string_utils.h"
#include "corelib/foundation/wall_clock.h"

namespace qalt {

namespace {

constexpr TimePointNs kNanosPerSecond = 1000000000;

// Below 2^64 ns with margin, so the rounded count always fits.
constexpr double kMaxStepNs = 1.8e19;

TimePointNs toWholeNanos(TimeDeltaSec seconds) {
  const double ns = std::round(seconds * 1e9);
  // A positive duration under half a nanosecond rounds to 0 and would not move the clock, so it
  // becomes 1.
  if (seconds > 0 && ns < 1) {
    return 1;
  }
  return static_cast<TimePointNs>(ns);
}

TimePointNs checkedStepNanos(TimeDeltaSec step) {
  if (!(std::isfinite(step) && step >= 0 && step * 1e9 < kMaxStepNs)) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "SteppableClock step %g s is not valid; expected a finite, non-negative number of seconds "
        "below 1.8e10",
        step));
  }
  return toWholeNanos(step);
}

}  // namespace

// The integer division drops the fraction: 5.7 s becomes 5 s. The start value reads current_,
// which is declared first and so already initialised.
SteppableClock::SteppableClock(TimeDeltaSec step)
    : current_(wallTimeNanos() / kNanosPerSecond * kNanosPerSecond),
      start_(current_.load()),
      step_ns_(checkedStepNanos(step)) {}

TimePointNs SteppableClock::stepBy(TimeDeltaSec amount) {
  if (!(std::isfinite(amount) && amount >= 0 && amount * 1e9 < kMaxStepNs)) {
    static common_utils::RateLimitedLog bad_amount_log;
    bad_amount_log.logMessage(
        common_utils::Utils::formatString(
            "SteppableClock::stepBy ignored the amount %g s; expected a finite, non-negative "
            "duration",
            amount),
        -1);
    return current_.load();
  }
  const TimePointNs amount_ns = toWholeNanos(amount);
  // fetch_add returns the old value, so the amount is added again.
  const TimePointNs now = current_.fetch_add(amount_ns) + amount_ns;
  notifyWaits();
  return now;
}

TimePointNs SteppableClock::step() {
  ClockBase::step();
  const TimePointNs now = current_.fetch_add(step_ns_) + step_ns_;
  notifyWaits();
  return now;
}

std::chrono::nanoseconds SteppableClock::wakeAfter(TimePointNs) const {
  return std::chrono::nanoseconds::max();
}

}  // namespace qalt
