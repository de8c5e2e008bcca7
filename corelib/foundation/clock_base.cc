#include "corelib/foundation/clock_base.h"

#include <cmath>

namespace qalt {

TimePointNs ClockBase::stepBy(TimeDeltaSec) {
  return step();
}

TimePointNs ClockBase::step() {
  ++step_count_;
  return nowNanos();
}

TimeDeltaSec ClockBase::sleepFor(TimeDeltaSec duration) {
  if (!(duration > 0)) {
    return 0;
  }
  const TimePointNs start = nowNanos();
  const double wait_ns = std::ceil(duration * 1e9);
  const TimePointNs until = wait_ns >= static_cast<double>(UINT64_MAX - start)
                                ? UINT64_MAX
                                : start + static_cast<TimePointNs>(wait_ns);
  waitUntil(until);
  return elapsedBetween(nowNanos(), start);
}

bool ClockBase::waitUntil(TimePointNs until, const std::atomic<bool>* cancel) {
  ++waiting_;
  bool reached = false;
  while (true) {
    // The clock is read without the lock (a clock may step itself as it is read); a notice that
    // comes after this look is seen below by its count, so it is never slept through.
    const uint64_t notices = notices_.load();
    if (cancel != nullptr && cancel->load()) {
      break;
    }
    if (nowNanos() >= until) {
      reached = true;
      break;
    }
    const std::chrono::nanoseconds sleep = wakeAfter(until);
    std::unique_lock<std::mutex> lock(wait_mutex_);
    if (notices_.load() != notices) {
      continue;
    }
    if (sleep == std::chrono::nanoseconds::max()) {
      wait_changed_.wait(lock);
    } else if (sleep.count() > 0) {
      wait_changed_.wait_for(lock, sleep);
    }
  }
  --waiting_;
  return reached;
}

void ClockBase::interruptWaits() {
  notifyWaits();
}

void ClockBase::notifyWaits() {
  ++notices_;
  if (waiting_.load() == 0) {
    return;
  }
  // A wait that saw the old count is in its sleep once the lock is free again.
  { std::lock_guard<std::mutex> lock(wait_mutex_); }
  wait_changed_.notify_all();
}

std::chrono::nanoseconds ClockBase::wakeAfter(TimePointNs) const {
  return std::chrono::milliseconds(1);
}

TimeDeltaSec clockDiffSeconds(const ClockBase& clock, TimePointNs since) {
  return elapsedBetween(clock.nowNanos(), since);
}

}  // namespace qalt
