#include "corelib/physics/periodic_runner.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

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

TEST(PeriodicRunner, ElapsedCountsFromThePreviousPass) {
  constexpr uint64_t kPeriod = 2000000;
  std::atomic<uint64_t> last_elapsed{0};
  std::atomic<int> calls{0};
  PeriodicRunner runner;
  runner.start(kPeriod, [&](uint64_t elapsed) {
    last_elapsed = elapsed;
    ++calls;
    return true;
  });
  ASSERT_TRUE(waitFor([&] {
    return calls >= 3;
  }));
  runner.stop();
  EXPECT_GE(last_elapsed.load(), kPeriod * 9 / 10);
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
