#include "corelib/control/waiter.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "corelib/foundation/global_clock.h"

namespace qalt {
namespace {

thread_local FirstWaitNotice* current_notice = nullptr;

// Sleeps until `seconds` have passed since `since` on the global clock, or the flag is raised;
// returns whether the flag stayed clear.
bool napUntil(const std::atomic<bool>& cancel_flag, TimePointNs since, TimeDeltaSec seconds,
              StepGate::Place* place) {
  if (cancel_flag.load()) {
    return false;
  }
  if (!(seconds > 0)) {
    return true;
  }
  // To the nearest nanosecond: a period of whole steps ends on the step that completes it, never
  // one later for a rounding error in the seconds.
  const double wait_ns = std::round(seconds * 1e9);
  const TimePointNs until = wait_ns >= static_cast<double>(UINT64_MAX - since)
                                ? UINT64_MAX
                                : since + static_cast<TimePointNs>(wait_ns);
  FirstWaitNotice::tell();
  const bool reached = place != nullptr ? place->sleepUntil(until, &cancel_flag)
                                        : getGlobalClock()->waitUntil(until, &cancel_flag);
  return reached && !cancel_flag.load();
}

}  // namespace

FirstWaitNotice::FirstWaitNotice(std::function<void()> notice)
    : notice_(std::move(notice)), outer_(current_notice) {
  current_notice = this;
}

FirstWaitNotice::~FirstWaitNotice() {
  current_notice = outer_;
}

void FirstWaitNotice::tell() {
  FirstWaitNotice* notice = current_notice;
  if (notice != nullptr && notice->notice_) {
    std::function<void()> once = std::move(notice->notice_);
    notice->notice_ = nullptr;
    once();
  }
}

Waiter::Waiter(TimeDeltaSec period, TimeDeltaSec timeout, const std::atomic<bool>* cancel_flag,
               StepGate::Place* place)
    : period_(period), timeout_(timeout), cancel_flag_(cancel_flag), place_(place) {
  start_time_ = period_start_ = getGlobalClock()->nowNanos();
}

bool Waiter::waitNextPeriod() {
  if (is_complete_) {
    throw std::domain_error(
        "Process was already complete. This instance of Waiter shouldn't be reused!");
  }
  const ClockBase& clock = *getGlobalClock();
  // One reading for both the time-out and the nap, so the period ends where it was due whether
  // or not the clock moved between them.
  const TimePointNs now = clock.nowNanos();
  if (elapsedBetween(now, start_time_) >= timeout_) {
    return false;
  }
  const TimeDeltaSec remaining = period_ - elapsedBetween(now, period_start_);
  const bool result = napUntil(*cancel_flag_, now, remaining, place_);
  period_start_ = clock.nowNanos();
  return result;
}

bool Waiter::hasTimedOut() const {
  if (is_complete_) {
    return false;
  }
  return clockDiffSeconds(*getGlobalClock(), start_time_) >= timeout_;
}

bool sleepUnlessCancelled(const std::atomic<bool>& cancel_flag, TimeDeltaSec seconds,
                          StepGate::Place* place) {
  if (cancel_flag.load()) {
    return false;
  }
  if (seconds <= 0) {
    return true;
  }
  return napUntil(cancel_flag, getGlobalClock()->nowNanos(), seconds, place);
}

}  // namespace qalt
