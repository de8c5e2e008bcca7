/*
 * Pins down a clock that advances when told to, in whole nanoseconds. Times are compared as exact
 * integers, so an error of a single nanosecond fails a test. Each test builds its own clock, and
 * only the sleep test shares one between threads: one steps it while the other waits on it.
 */
#include "corelib/foundation/steppable_clock.h"

#include <limits>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/wall_clock.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(SteppableClock, ThousandStepsAddExactlyThreeSeconds) {
  SteppableClock clock(0.003);
  const TimePointNs start = clock.nowNanos();
  EXPECT_EQ(clock.getStart(), start);
  for (int i = 0; i < 1000; ++i) {
    clock.step();
  }
  EXPECT_EQ(clock.nowNanos() - start, 3000000000ULL);
  EXPECT_EQ(clock.getStepCount(), 1000);
  EXPECT_EQ(clock.getStart(), start);
}

TEST(SteppableClock, SinglePrecisionTwentyMillisecondsIsExactlyTwentyMillionNanoseconds) {
  // As a double, 0.02f is about 0.01999999955, or 19,999,999.55 ns. Cutting off the fraction would
  // give 19,999,999, so the step has to be rounded to the nearest nanosecond.
  SteppableClock clock(1.0f * 0.02f);
  const TimePointNs start = clock.nowNanos();
  EXPECT_EQ(clock.step() - start, 20000000ULL);
  EXPECT_EQ(clock.stepNanos(), 20000000ULL);
}

TEST(SteppableClock, StartsAtWallTimeToTheSecondAndStandsStillUntilStepped) {
  constexpr TimePointNs kSecond = 1000000000;
  const TimePointNs before = wallTimeNanos();
  SteppableClock clock(0.02);
  const TimePointNs after = wallTimeNanos();
  // On the second, so milliseconds and microseconds read from it fall alike in every run.
  EXPECT_EQ(clock.nowNanos() % kSecond, 0u);
  // The division drops the fraction of a second: a reading taken 5.7 s after the epoch gives a
  // lower bound of 5 s.
  EXPECT_GE(clock.nowNanos(), before / kSecond * kSecond);
  EXPECT_LE(clock.nowNanos(), after);
  const TimePointNs now = clock.nowNanos();
  std::this_thread::yield();
  EXPECT_EQ(clock.nowNanos(), now);
}

TEST(SteppableClock, StepByAddsWholeNanosecondsAndNeverGoesBack) {
  SteppableClock clock(0.02);
  const TimePointNs start = clock.nowNanos();
  for (int i = 0; i < 100; ++i) {
    clock.stepBy(0.0166667);  // frame durations of a 60 Hz loop
  }
  EXPECT_EQ(clock.nowNanos() - start, 100 * 16666700ULL);
  const TimePointNs now = clock.nowNanos();
  // Negative, NaN, infinite and zero durations leave the time alone and return it unchanged. The
  // count below stays 0 even after the hundred valid stepBy calls, because it counts only step().
  EXPECT_EQ(clock.stepBy(-0.5), now);
  EXPECT_EQ(clock.stepBy(std::numeric_limits<double>::quiet_NaN()), now);
  EXPECT_EQ(clock.stepBy(std::numeric_limits<double>::infinity()), now);
  EXPECT_EQ(clock.stepBy(0), now);
  EXPECT_EQ(clock.getStepCount(), 0);
}

TEST(SteppableClock, RefusesAStepThatIsNotAFiniteNonNegativeDuration) {
  // 1e11 s is finite, but its 1e20 ns exceed the range of a 64-bit integer, about 1.8e19 when
  // unsigned.
  for (double step : {-0.001, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity(), 1e11}) {
    EXPECT_THAT(
        [&] {
          SteppableClock clock(step);
        },
        ThrowsMessage<std::invalid_argument>(HasSubstr("SteppableClock step")))
        << step;
  }
}

TEST(SteppableClock, SleepForWaitsUntilAnotherThreadHasSteppedFarEnough) {
  SteppableClock clock(0.01);
  std::atomic<bool> done{false};
  std::thread stepper([&] {
    // Steps until told to stop, since the sleeper needs at least five steps of 0.01 s. The flag
    // must be set before join(), which would otherwise wait forever.
    while (!done) {
      clock.step();
      std::this_thread::yield();
    }
  });
  const TimeDeltaSec waited = clock.sleepFor(0.05);
  done = true;
  stepper.join();
  EXPECT_GE(waited, 0.05);
  // Nothing steps the clock any more, so a call that waited here would hang.
  EXPECT_EQ(clock.sleepFor(0), 0);
  EXPECT_EQ(clock.sleepFor(-1), 0);
}

}  // namespace
}  // namespace qalt
