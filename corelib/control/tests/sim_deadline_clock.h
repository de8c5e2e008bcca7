#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "corelib/foundation/steppable_clock.h"

namespace qalt {
namespace testing {

// The steppable clock of the fake vehicles, which step it once per command. A command loop that
// stopped commanding would wait for ever on a clock nobody steps, and its test would hang until
// ctest's time-out. Instead the simulated time has a deadline: once it is passed the test fails
// and `on_deadline` runs (the fakes cancel the running command), at every further step too.
// With `jump_when_idle`, a clock read this many times in a row without a step takes itself to
// the deadline, since nothing else would move it there.
class SimDeadlineClock : public SteppableClock {
 public:
  static constexpr uint64_t kIdleReads = 200000;
  static constexpr TimeDeltaSec kDefaultDeadlineSec = 3600;

  SimDeadlineClock(TimeDeltaSec step, bool jump_when_idle, std::function<void()> on_deadline)
      : SteppableClock(step),
        jump_when_idle_(jump_when_idle),
        on_deadline_(std::move(on_deadline)),
        deadline_(SteppableClock::nowNanos() +
                  static_cast<TimePointNs>(kDefaultDeadlineSec * 1e9)) {}

  // Seconds of simulated time from now; a test that legitimately flies longer sets its own.
  void setDeadlineFromNow(TimeDeltaSec seconds) {
    deadline_ = SteppableClock::nowNanos() + static_cast<TimePointNs>(seconds * 1e9);
  }

  TimePointNs nowNanos() const override {
    if (jump_when_idle_ && idle_reads_.fetch_add(1) >= kIdleReads) {
      idle_reads_ = 0;
      auto* self = const_cast<SimDeadlineClock*>(this);
      const TimePointNs now = SteppableClock::nowNanos();
      const TimePointNs deadline = deadline_.load();
      self->advanceTo(now < deadline ? deadline : now + stepNanos());
    }
    return SteppableClock::nowNanos();
  }
  TimePointNs stepBy(TimeDeltaSec amount) override {
    idle_reads_ = 0;
    const TimePointNs now = SteppableClock::stepBy(amount);
    checkDeadline(now);
    return now;
  }
  TimePointNs step() override {
    idle_reads_ = 0;
    const TimePointNs now = SteppableClock::step();
    checkDeadline(now);
    return now;
  }

 protected:
  // A wait on a clock that jumps when idle reads it again at once, so that an idle clock, read
  // and never stepped, still reaches its deadline; otherwise the steps wake it.
  std::chrono::nanoseconds wakeAfter(TimePointNs until) const override {
    return jump_when_idle_ ? std::chrono::nanoseconds(0) : SteppableClock::wakeAfter(until);
  }

 private:
  void advanceTo(TimePointNs target) {
    const TimePointNs now = SteppableClock::nowNanos();
    if (target > now) {
      checkDeadline(SteppableClock::stepBy(static_cast<TimeDeltaSec>(target - now) * 1e-9));
    }
  }
  void checkDeadline(TimePointNs now) {
    if (now < deadline_) {
      return;
    }
    if (!failed_.exchange(true)) {
      ADD_FAILURE() << "The fake vehicle's simulated time passed its simulated-time deadline: a "
                       "command loop stopped commanding, or ran too long";
    }
    if (on_deadline_) {
      on_deadline_();
    }
  }

  const bool jump_when_idle_;
  const std::function<void()> on_deadline_;
  std::atomic<TimePointNs> deadline_;
  mutable std::atomic<uint64_t> idle_reads_{0};
  std::atomic<bool> failed_{false};
};

}  // namespace testing
}  // namespace qalt
