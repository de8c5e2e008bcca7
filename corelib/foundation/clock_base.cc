#include "corelib/foundation/clock_base.h"

#include <thread>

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
  TimeDeltaSec elapsed = 0;
  while (duration > (elapsed = elapsedBetween(nowNanos(), start))) {
    std::this_thread::yield();
  }
  return elapsed;
}

TimeDeltaSec clockDiffSeconds(const ClockBase& clock, TimePointNs since) {
  return elapsedBetween(clock.nowNanos(), since);
}

}  // namespace qalt
