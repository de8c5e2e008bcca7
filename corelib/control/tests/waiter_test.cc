// The per-period waiter and the waits built on it, on a steppable global clock.

#include "corelib/control/waiter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/control/tests/fake_multirotor_api.h"
#include "corelib/foundation/clock_base.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/steppable_clock.h"

namespace qalt {
namespace {

using testing::BackgroundStepper;
using testing::FakeMultirotorApi;
using testing::spinUntil;
using ::testing::ThrowsMessage;

TEST(Waiter, NapsUntilTheClockHasMovedOnePeriod) {
  FakeMultirotorApi api(FakeMultirotorApi::StepMode::kExternal);
  std::atomic<bool> cancel{false};
  Waiter waiter(0.02, 10, &cancel);
  const TimePointNs start = api.now();
  std::atomic<bool> started{false};
  auto waiting = std::async(std::launch::async, [&] {
    started = true;
    const bool result = waiter.waitNextPeriod();
    return std::make_pair(result, api.secondsSince(start));
  });
  // Step only once the waiting thread runs (a slow thread start must not eat the timeout), in
  // milliseconds until the waiter lets go.
  while (!started) {
    std::this_thread::yield();
  }
  while (waiting.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    api.advance(0.001);
    std::this_thread::yield();
  }
  const auto [result, waited] = waiting.get();
  EXPECT_TRUE(result);
  EXPECT_GE(waited, 0.02 - 1e-9);
  EXPECT_FALSE(waiter.hasTimedOut());
}

// A clock that jumps one period on a chosen read, then creeps a millisecond per read: the step
// a stepper makes while the waiter is between its readings of the clock.
class JumpOnReadClock : public ClockBase {
 public:
  JumpOnReadClock(int jump_read, TimePointNs jump) : jump_read_(jump_read), jump_(jump) {}
  TimePointNs nowNanos() const override {
    const int read = reads_.fetch_add(1);
    if (read == jump_read_) {
      now_ += jump_;
    } else if (read > jump_read_) {
      now_ += 1000000;
    }
    return now_;
  }
  TimePointNs getStart() const override { return 0; }

 private:
  const int jump_read_;
  const TimePointNs jump_;
  mutable std::atomic<int> reads_{0};
  mutable std::atomic<TimePointNs> now_{0};
};

TEST(Waiter, AStepDuringTheWaitCountsTowardsThePeriod) {
  // Whichever read of the clock inside the wait sees the step, the period ends where it was due
  // (20 ms after the start), not a period after the step.
  for (int jump_read = 1; jump_read <= 4; ++jump_read) {
    auto clock = std::make_shared<JumpOnReadClock>(jump_read, 20000000);
    getGlobalClock(clock);
    std::atomic<bool> cancel{false};
    Waiter waiter(0.02, 10, &cancel);
    EXPECT_TRUE(waiter.waitNextPeriod());
    EXPECT_LT(clock->nowNanos(), 25000000) << "the step came on read " << jump_read;
  }
  getGlobalClock(std::make_shared<SteppableClock>(0.02));
}

TEST(Waiter, CancelEndsTheNapWithoutTheClockMoving) {
  FakeMultirotorApi api(FakeMultirotorApi::StepMode::kExternal);
  std::atomic<bool> cancel{false};
  Waiter waiter(0.02, 10, &cancel);
  auto waiting = std::async(std::launch::async, [&] {
    return waiter.waitNextPeriod();
  });
  cancel = true;
  EXPECT_FALSE(waiting.get());
}

TEST(Waiter, ReturnsFalseWithoutNappingOnceTimedOut) {
  FakeMultirotorApi api(FakeMultirotorApi::StepMode::kExternal);
  std::atomic<bool> cancel{false};
  Waiter waiter(0.02, 0.1, &cancel);
  api.advance(0.1);
  EXPECT_TRUE(waiter.hasTimedOut());
  EXPECT_FALSE(waiter.waitNextPeriod());
}

TEST(Waiter, CompletedWaiterCannotBeReused) {
  FakeMultirotorApi api;
  std::atomic<bool> cancel{false};
  Waiter waiter(0.02, 0.1, &cancel);
  waiter.complete();
  api.advance(1);
  EXPECT_TRUE(waiter.isComplete());
  EXPECT_FALSE(waiter.hasTimedOut());
  EXPECT_THAT(
      [&] {
        waiter.waitNextPeriod();
      },
      ThrowsMessage<std::domain_error>(
          "Process was already complete. This instance of Waiter shouldn't be reused!"));
}

TEST(SleepUnlessCancelled, ReturnsAtOnceForRaisedFlagOrNoTime) {
  FakeMultirotorApi api(FakeMultirotorApi::StepMode::kExternal);
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(sleepUnlessCancelled(cancel, 5));
  cancel = false;
  EXPECT_TRUE(sleepUnlessCancelled(cancel, 0));
  EXPECT_TRUE(sleepUnlessCancelled(cancel, -1));
}

TEST(SleepUnlessCancelled, SleepsOnTheGlobalClock) {
  FakeMultirotorApi api(FakeMultirotorApi::StepMode::kExternal);
  std::atomic<bool> cancel{false};
  const TimePointNs start = api.now();
  auto sleeping = std::async(std::launch::async, [&] {
    return sleepUnlessCancelled(cancel, 0.5);
  });
  while (sleeping.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    api.advance(0.01);
    std::this_thread::yield();
  }
  EXPECT_TRUE(sleeping.get());
  EXPECT_GE(api.secondsSince(start), 0.5 - 1e-9);

  auto cancelled = std::async(std::launch::async, [&] {
    return sleepUnlessCancelled(cancel, 0.5);
  });
  // As a cancel does: the flag, then a wake-up of the clock's waits, which may have begun
  // before the flag was raised.
  cancel = true;
  getGlobalClock()->interruptWaits();
  EXPECT_FALSE(cancelled.get());
}

TEST(WaitUntilTrue, ZeroTimeoutNeverEvaluatesThePredicate) {
  FakeMultirotorApi api;
  int evaluations = 0;
  const Waiter waiter = api.waitUntilTrue(
      [&] {
        ++evaluations;
        return true;
      },
      0);
  EXPECT_EQ(evaluations, 0);
  EXPECT_FALSE(waiter.isComplete());
  EXPECT_TRUE(waiter.hasTimedOut());
}

TEST(WaitUntilTrue, EvaluatesOncePerPeriodUntilTrue) {
  FakeMultirotorApi api(FakeMultirotorApi::StepMode::kExternal);
  BackgroundStepper stepper(api, 0.005);
  int evaluations = 0;
  TimePointNs last = 0;
  double shortest_gap = 1;
  const Waiter waiter = api.waitUntilTrue(
      [&] {
        const TimePointNs now = api.now();
        if (evaluations++ > 0) {
          shortest_gap = std::min(shortest_gap, elapsedBetween(now, last));
        }
        last = now;
        return evaluations == 5;
      },
      100);
  EXPECT_TRUE(waiter.isComplete());
  EXPECT_FALSE(waiter.hasTimedOut());
  EXPECT_EQ(evaluations, 5);
  EXPECT_GE(shortest_gap, 0.02 - 1e-9);
}

TEST(WaitUntilAltitude, TrueOnceWithinTheMargin) {
  FakeMultirotorApi api(FakeMultirotorApi::StepMode::kExternal);
  BodyKinematics sinking;
  sinking.position = Vec3f(0, 0, -2);
  sinking.linear_velocity = Vec3f(0, 0, 0.05f);
  api.setKinematics(sinking);
  BackgroundStepper stepper(api, 0.02);
  EXPECT_TRUE(api.waitUntilAltitude(100, -1, 0.25f));
  EXPECT_NEAR(api.getPosition().z(), -1, 0.3);
}

TEST(WaitUntilAltitude, FalseOnTimeout) {
  FakeMultirotorApi api(FakeMultirotorApi::StepMode::kExternal);
  BackgroundStepper stepper(api, 0.02);
  EXPECT_FALSE(api.waitUntilAltitude(0.5f, -10, 0.1f));
}

}  // namespace
}  // namespace qalt
