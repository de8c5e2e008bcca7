#include "corelib/physics/periodic_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/tests/wait_for.h"

namespace qalt {
namespace {

using testing::waitFor;

TEST(PeriodicRunner, FirstCallComesOnePeriodAfterStart) {
  constexpr uint64_t kPeriod = 20000000;  // 20 ms: a sleeping wait
  std::atomic<uint64_t> first_call_at{0};
  PeriodicRunner runner;
  const uint64_t started = PeriodicRunner::steadyNowNanos();
  runner.start(kPeriod, [&](uint64_t) {
    uint64_t expected = 0;
    first_call_at.compare_exchange_strong(expected, PeriodicRunner::steadyNowNanos());
    return true;
  });
  ASSERT_TRUE(waitFor([&] {
    return first_call_at != 0;
  }));
  // Only a lower bound: a slow machine may be late, never early.
  EXPECT_GE(first_call_at - started, kPeriod * 9 / 10);
  runner.stop();
  EXPECT_FALSE(runner.isRunning());
}

TEST(PeriodicRunner, CallbackReturningFalseStopsTheRunner) {
  std::atomic<int> calls{0};
  PeriodicRunner runner;
  runner.start(1000000, [&](uint64_t) {
    return ++calls < 3;
  });
  ASSERT_TRUE(waitFor([&] {
    return !runner.isRunning();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(calls, 3);
}

TEST(PeriodicRunner, SlowCallbackDrivesAverageRemainingTowardsZero) {
  constexpr uint64_t kPeriod = 1000000;
  std::atomic<int> calls{0};
  PeriodicRunner runner;
  runner.start(kPeriod, [&](uint64_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++calls;
    return true;
  });
  ASSERT_TRUE(waitFor([&] {
    return calls >= 6;
  }));
  EXPECT_LT(runner.getAverageRemaining(), kPeriod * 0.01);
}

TEST(PeriodicRunner, ElapsedCountsFromTheEndOfThePreviousPass) {
  // A slow period, whose passes wait for their turn, and one far shorter than a call, whose
  // passes follow each other at once (the start of each read with the end of the one before).
  struct Case {
    uint64_t period_ns;
    bool waits_between;
  };
  for (const Case& c : {Case{2000000, true}, Case{1000, false}}) {
    SCOPED_TRACE("period " + std::to_string(c.period_ns) + " ns");
    constexpr int kCalls = 6;
    // Per call: the elapsed time it was given, and when it began and ended by the test's watch.
    std::vector<uint64_t> elapsed(kCalls);
    std::vector<uint64_t> began(kCalls);
    std::vector<uint64_t> ended(kCalls);
    std::atomic<int> calls{0};
    PeriodicRunner runner;
    const uint64_t started = PeriodicRunner::steadyNowNanos();
    runner.start(c.period_ns, [&](uint64_t since_previous) {
      const int call = calls.load();
      if (call < kCalls) {
        began[call] = PeriodicRunner::steadyNowNanos();
        elapsed[call] = since_previous;
        // Longer than the short period, so its passes are always due.
        while (PeriodicRunner::steadyNowNanos() - began[call] < 20000) {
        }
        ended[call] = PeriodicRunner::steadyNowNanos();
        ++calls;
      }
      return true;
    });
    ASSERT_TRUE(waitFor([&] {
      return calls >= kCalls;
    }));
    runner.stop();
    // The first call follows the first pass's wait of a whole period, which is never cut short.
    EXPECT_GE(elapsed[0], c.period_ns * 9 / 10);
    EXPECT_LE(elapsed[0], began[0] - started);
    // Later ones count from the end of the previous call, not from the start or a fixed period;
    // a pass run early to make up a late one may have less, one that follows at once none.
    for (int call = 1; call < kCalls; ++call) {
      EXPECT_LE(elapsed[call], began[call] - ended[call - 1]) << "call " << call;
      if (c.waits_between) {
        EXPECT_GT(elapsed[call], 0U) << "call " << call;
      }
      // Each call still begins on its turn of the schedule.
      EXPECT_GE(began[call] - started, (call + 1) * c.period_ns) << "call " << call;
    }
  }
}

TEST(PeriodicRunner, NoCallComesBeforeItsTurnOnTheSchedule) {
  // Made-up passes catch up with the schedule and never run ahead of it: the k-th call comes at
  // least k periods after the start, however late the ones before it were.
  constexpr uint64_t kPeriod = 1000000;
  constexpr int kCalls = 20;
  std::vector<uint64_t> began(kCalls);
  std::atomic<int> calls{0};
  PeriodicRunner runner;
  const uint64_t started = PeriodicRunner::steadyNowNanos();
  runner.start(kPeriod, [&](uint64_t) {
    const int call = calls.load();
    if (call < kCalls) {
      began[call] = PeriodicRunner::steadyNowNanos();
      // One slow call, so the ones after it are late and made up.
      if (call == 3) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(4 * kPeriod));
      }
      ++calls;
    }
    return true;
  });
  ASSERT_TRUE(waitFor([&] {
    return calls >= kCalls;
  }));
  runner.stop();
  for (int call = 0; call < kCalls; ++call) {
    EXPECT_GE(began[call] - started, (call + 1) * kPeriod) << "call " << call;
  }
}

// The callback may take half a period (the world sizes its stepping threads to it), and has no
// limit once it is a period or more behind (the world then steps on every thread); outside a
// pass, as for a world stepped by hand after its runner stopped, there is no limit either.
TEST(PeriodicRunner, APassHasHalfAPeriodToTakeNoneWhenBehindAndNoneOutsideOne) {
  constexpr uint64_t kPeriod = 20000000;
  constexpr int kStalled = 2;
  constexpr int kPasses = 12;
  PeriodicRunner runner;
  EXPECT_EQ(runner.passBudgetNanos(), 0u);
  std::vector<uint64_t> budgets;
  runner.start(kPeriod, [&](uint64_t) {
    budgets.push_back(runner.passBudgetNanos());
    // Leaves the pass after it three periods behind, well inside the longest lag.
    if (budgets.size() == kStalled + 1)
      std::this_thread::sleep_for(std::chrono::nanoseconds(4 * kPeriod));
    return budgets.size() < kPasses;
  });
  ASSERT_TRUE(waitFor([&] {
    return !runner.isRunning();
  }));
  runner.stop();
  ASSERT_EQ(budgets.size(), static_cast<size_t>(kPasses));
  EXPECT_EQ(budgets[kStalled + 1], 0u) << "the pass after the stall had a limit";
  int on_time = 0;
  for (size_t k = 0; k < budgets.size(); ++k) {
    EXPECT_TRUE(budgets[k] == kPeriod / 2 || budgets[k] == 0) << "pass " << k << ": " << budgets[k];
    on_time += budgets[k] == kPeriod / 2 ? 1 : 0;
  }
  // The passes before the stall and after the lag is made up are on their schedule.
  EXPECT_GT(on_time, 0);
  EXPECT_EQ(runner.passBudgetNanos(), 0u);
}

// A fast clock's passes, which follow each other at once, stop at once for a pause or a hold from
// inside a call and for a call that stops the runner; a thread a step woke acts before the next
// call begins.
TEST(PeriodicRunner, BackToBackPassesStopAtOnceAndLetAWokenThreadActFirst) {
  constexpr uint64_t kPeriod = 1000;  // far shorter than a call
  constexpr int kStopAt = 40;
  enum class Stop { kPause, kHold, kReturnFalse, kWokenThread };
  for (const Stop stop : {Stop::kPause, Stop::kHold, Stop::kReturnFalse, Stop::kWokenThread}) {
    SCOPED_TRACE(static_cast<int>(stop));
    auto clock = std::make_shared<SteppableClock>(0.001);
    getGlobalClock(clock);
    std::atomic<int> calls{0};
    std::atomic<bool> told_paused{false};
    PeriodicRunner runner;
    // A thread of the gate, asleep until the clock reaches the call that wakes it, records the
    // calls begun by then.
    std::atomic<int> calls_when_woken{-1};
    std::thread sleeper;
    if (stop == Stop::kWokenThread) {
      std::unique_ptr<StepGate::Place> place = runner.getStepGate()->join(true);
      const TimePointNs due = clock->nowNanos() + kStopAt * clock->stepNanos();
      sleeper = std::thread([&calls, &calls_when_woken, due, place = std::move(place)] {
        if (place->sleepUntil(due, nullptr))
          calls_when_woken = calls.load();
        // Holds the steps back a while, awake, as a flight command acting on its step does.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        calls_when_woken = calls_when_woken * 1000 + calls.load();
      });
    }
    runner.start(
        kPeriod,
        [&](uint64_t) {
          const uint64_t began = PeriodicRunner::steadyNowNanos();
          while (PeriodicRunner::steadyNowNanos() - began < 5000) {
          }
          clock->step();
          const int call = ++calls;
          if (call == kStopAt && stop == Stop::kPause)
            runner.paused = true;
          if (call == kStopAt && stop == Stop::kHold)
            runner.hold(UINT64_MAX);
          return !(call == kStopAt && stop == Stop::kReturnFalse);
        },
        [&](bool paused) {
          told_paused = told_paused || paused;
        });
    switch (stop) {
      case Stop::kPause:
      case Stop::kHold:
        // Told once the loop has stopped calling: no call came after the one that stopped it.
        ASSERT_TRUE(waitFor([&] {
          return told_paused.load();
        }));
        EXPECT_EQ(calls, kStopAt);
        break;
      case Stop::kReturnFalse:
        ASSERT_TRUE(waitFor([&] {
          return !runner.isRunning();
        }));
        EXPECT_EQ(calls, kStopAt);
        break;
      case Stop::kWokenThread:
        sleeper.join();
        // Woken by the call that reached its time, and no call began while it was awake.
        EXPECT_EQ(calls_when_woken, kStopAt * 1000 + kStopAt);
        EXPECT_TRUE(waitFor([&] {
          return calls > kStopAt;
        }));
        break;
    }
    runner.stop();
    if (sleeper.joinable())
      sleeper.join();
  }
  getGlobalClock(std::make_shared<SteppableClock>(0.001));
}

TEST(PeriodicRunner, RestartAfterStopRunsAgain) {
  std::atomic<int> calls{0};
  PeriodicRunner runner;
  runner.start(1000000, [&](uint64_t) {
    return ++calls < 2;
  });
  ASSERT_TRUE(waitFor([&] {
    return !runner.isRunning();
  }));
  runner.start(1000000, [&](uint64_t) {
    ++calls;
    return true;
  });
  EXPECT_TRUE(waitFor([&] {
    return calls >= 5;
  }));
  runner.stop();
}

// What the loop did, in order: "call" for a callback, "paused" and "running" for the pause hook.
class EventLog {
 public:
  void add(const char* event) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.emplace_back(event);
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  size_t count(const std::string& event) const {
    const std::vector<std::string> all = events();
    return static_cast<size_t>(std::count(all.begin(), all.end(), event));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST(PeriodicRunner, ThePauseHookBracketsEveryPauseOnce) {
  EventLog log;
  PeriodicRunner runner;
  runner.start(
      1000000,
      [&](uint64_t) {
        log.add("call");
        return true;
      },
      [&](bool paused) {
        log.add(paused ? "paused" : "running");
      });
  ASSERT_TRUE(waitFor([&] {
    return log.count("call") >= 2;
  }));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    runner.paused = true;
    ASSERT_TRUE(waitFor([&] {
      return log.count("paused") == static_cast<size_t>(round);
    }));
    runner.paused = false;
    const size_t calls = log.count("call");
    ASSERT_TRUE(waitFor([&] {
      return log.count("call") >= calls + 2;
    }));
  }
  // Stopped while paused, the loop ends with the pause lifted.
  runner.paused = true;
  ASSERT_TRUE(waitFor([&] {
    return log.count("paused") == 3;
  }));
  runner.stop();

  // No call between a pause and its end; each end comes just before the next call.
  const std::vector<std::string> events = log.events();
  std::string last = "running";
  for (size_t i = 0; i < events.size(); ++i) {
    const std::string& event = events[i];
    if (event == "call") {
      EXPECT_EQ(last, "running") << i;
    } else {
      EXPECT_NE(event, last) << i;
      last = event;
      if (event == "running" && i + 1 < events.size()) {
        EXPECT_EQ(events[i + 1], "call") << i;
      }
    }
  }
  EXPECT_EQ(events.back(), "running");
  EXPECT_EQ(log.count("running"), 3u);
}

TEST(PeriodicRunner, ARunThatEndsByItselfTellsThePauseHook) {
  std::atomic<int> pauses{0};
  PeriodicRunner runner;
  runner.start(
      1000000,
      [](uint64_t) {
        return true;
      },
      [&](bool paused) {
        pauses += paused ? 1 : 0;
      });
  // A timed run of a running loop that is already over pauses the loop by itself.
  runner.pause_period = 0;
  runner.pause_start = PeriodicRunner::steadyNowNanos();
  ASSERT_TRUE(waitFor([&] {
    return pauses == 1;
  }));
  EXPECT_TRUE(runner.paused);
  EXPECT_EQ(runner.pause_start.load(), 0u);
  runner.stop();
}

// A hold keeps the steps back through a pause and a resume, tells the pause hook as a pause
// does, and lets the steps go on once released or once its deadline has passed.
TEST(PeriodicRunner, AHoldOutlastsAResumeAndEndsOnReleaseOrAtItsDeadline) {
  EventLog log;
  std::atomic<uint64_t> hold{0};
  std::atomic<int> calls{0};
  PeriodicRunner runner;
  runner.start(
      1000000,
      [&](uint64_t) {
        // The step that arms the hold goes on; the next waits for it.
        if (++calls == 3) {
          hold = runner.hold(UINT64_MAX);
        }
        return true;
      },
      [&](bool paused) {
        log.add(paused ? "paused" : "running");
      });
  ASSERT_TRUE(waitFor([&] {
    return log.count("paused") >= 1;
  }));
  EXPECT_TRUE(runner.isHeld());
  runner.paused = true;
  runner.paused = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(log.count("running"), 0u);

  EXPECT_TRUE(runner.release(hold));
  EXPECT_FALSE(runner.release(hold));
  ASSERT_TRUE(waitFor([&] {
    return calls >= 5;
  }));
  EXPECT_FALSE(runner.isHeld());
  EXPECT_EQ(log.count("running"), 1u);

  // One that runs out lets the steps go on by itself, and can no longer be released.
  const uint64_t short_hold = runner.hold(PeriodicRunner::steadyNowNanos() + 20000000);
  const int held_at = calls;
  ASSERT_TRUE(waitFor([&] {
    return calls >= held_at + 3;
  }));
  EXPECT_FALSE(runner.release(short_hold));
  runner.stop();
  EXPECT_FALSE(runner.isHeld());
}

TEST(PeriodicRunner, DestroyedFromInsideItsCallbackTheLoopEndsOnStateItStillHolds) {
  // Signals when the loop lets go of its callback, which it may do only once it has ended.
  struct Sentinel {
    explicit Sentinel(std::atomic<bool>& released_in) : released(released_in) {}
    ~Sentinel() { released = true; }
    std::atomic<bool>& released;
  };
  std::atomic<bool> released{false};
  std::atomic<int> calls{0};
  auto runner = std::make_unique<PeriodicRunner>();
  PeriodicRunner* raw = runner.get();
  std::unique_ptr<PeriodicRunner>* owner = &runner;
  auto sentinel = std::make_shared<Sentinel>(released);
  raw->start(1000000, [owner, sentinel, &calls](uint64_t) {
    ++calls;
    owner->reset();  // the runner goes while its own loop is in this call
    return true;
  });
  sentinel.reset();
  EXPECT_TRUE(waitFor([&] {
    return released.load();
  }));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qalt
