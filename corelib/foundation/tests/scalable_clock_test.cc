#include "corelib/foundation/scalable_clock.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/wall_clock.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// A wall clock the test moves by hand.
struct FakeWall {
  std::shared_ptr<std::atomic<TimePointNs>> now =
      std::make_shared<std::atomic<TimePointNs>>(1700000000000000000ULL);
  ScalableClock::WallTimeSource source() const {
    auto shared = now;
    return [shared] {
      return shared->load();
    };
  }
};

TEST(ScalableClock, AtSpeedOneIsTheWallTime) {
  FakeWall wall;
  ScalableClock clock(1, 0, wall.source());
  EXPECT_EQ(clock.nowNanos(), 1700000000000000000ULL);
  EXPECT_EQ(clock.getStart(), 1700000000000000000ULL);
  *wall.now += 1234567;
  EXPECT_EQ(clock.nowNanos(), 1700000000001234567ULL);

  ScalableClock real;
  const TimePointNs before = wallTimeNanos();
  const TimePointNs now = real.nowNanos();
  EXPECT_GE(now, before);
  EXPECT_LE(now, wallTimeNanos());
}

TEST(ScalableClock, AtSpeedTwoRunsTwoSecondsPerWallSecond) {
  FakeWall wall;
  ScalableClock clock(1.0 / 2.0, 0, wall.source());
  EXPECT_DOUBLE_EQ(clock.toWallDelta(1), 0.5);
  EXPECT_DOUBLE_EQ(clock.fromWallDelta(0.5), 1);
  const TimePointNs start = clock.nowNanos();
  EXPECT_EQ(start, clock.getStart());
  *wall.now += 1000000000;
  EXPECT_EQ(clock.nowNanos() - start, 2000000000ULL);
  EXPECT_DOUBLE_EQ(clockDiffSeconds(clock, start), 2.0);
}

TEST(ScalableClock, KeepsEpochTimeStampsAtHighSpeedWithoutOverflow) {
  FakeWall wall;
  const TimePointNs start_wall = wall.now->load();
  // Speed 1000: the product with the epoch time would not fit in 64 bits.
  ScalableClock fast(1.0 / 1000.0, 0, wall.source());
  EXPECT_EQ(fast.getStart(), start_wall);
  *wall.now += 1000000;
  EXPECT_EQ(fast.nowNanos(), start_wall + 1000000000ULL);

  // The largest speed a single-precision setting can hold saturates instead of wrapping.
  ScalableClock fastest(1.0 / std::numeric_limits<float>::max(), 0, wall.source());
  const TimePointNs first = fastest.nowNanos();
  *wall.now += 1;
  EXPECT_GE(fastest.nowNanos(), first);
  EXPECT_EQ(fastest.nowNanos(), std::numeric_limits<TimePointNs>::max());

  // And the slowest barely moves.
  ScalableClock slowest(1.0 / std::numeric_limits<float>::denorm_min(), 0, wall.source());
  const TimePointNs slow_start = slowest.nowNanos();
  *wall.now += 3600000000000ULL;
  EXPECT_EQ(slowest.nowNanos(), slow_start);
}

TEST(ScalableClock, RefusesAScaleThatIsNotPositiveAndFinite) {
  for (double scale : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
    EXPECT_THAT(
        [&] {
          ScalableClock clock(scale, 0);
        },
        ThrowsMessage<std::invalid_argument>(HasSubstr("ScalableClock scale")))
        << scale;
  }
}

TEST(ScalableClock, SleepForShortSpinsAndLongSleepsScaledWallTime) {
  ScalableClock fast(0.5, 0);  // speed 2
  EXPECT_EQ(fast.sleepFor(0), 0);
  EXPECT_EQ(fast.sleepFor(-3), 0);
  EXPECT_GE(fast.sleepFor(0.001), 0.001);

  // At speed 0.5 a clock tenth of a second lasts a fifth of a wall second.
  ScalableClock slow(2.0, 0);
  const auto start = std::chrono::steady_clock::now();
  slow.sleepFor(0.1);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(wall, 0.199);
}

TEST(ScalableClock, APauseStopsTheClockAndLeavesThePausedWallTimeOut) {
  struct Case {
    const char* name;
    double scale;
    TimePointNs clock_per_wall_ms;  // clock nanoseconds per wall millisecond
  };
  const Case cases[] = {{"speed 1", 1, 1000000}, {"speed 2", 0.5, 2000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWall wall;
    ScalableClock clock(c.scale, 0, wall.source());
    const TimePointNs start = clock.nowNanos();
    *wall.now += 1000000;
    EXPECT_FALSE(clock.isPaused());
    clock.setPaused(true);
    clock.setPaused(true);  // a second pause does not move the pause point
    EXPECT_TRUE(clock.isPaused());
    const TimePointNs at_pause = clock.nowNanos();
    EXPECT_EQ(at_pause, start + c.clock_per_wall_ms);
    *wall.now += 3000000000ULL;  // three wall seconds paused
    EXPECT_EQ(clock.nowNanos(), at_pause);

    // Resumed, it goes on from where it stood, at its speed.
    clock.setPaused(false);
    clock.setPaused(false);
    EXPECT_FALSE(clock.isPaused());
    EXPECT_EQ(clock.nowNanos(), at_pause);
    *wall.now += 1000000;
    EXPECT_EQ(clock.nowNanos(), at_pause + c.clock_per_wall_ms);

    // A second pause leaves out its own interval too.
    clock.setPaused(true);
    *wall.now += 5000000000ULL;
    clock.setPaused(false);
    *wall.now += 1000000;
    EXPECT_EQ(clock.nowNanos(), at_pause + 2 * c.clock_per_wall_ms);
    EXPECT_EQ(clock.getStart(), start);
  }
}

TEST(ScalableClock, ReadersNeverSeeTimeRunBackwardsWhilePausesComeAndGo) {
  ScalableClock clock;
  std::atomic<bool> done{false};
  std::atomic<int> backwards{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      TimePointNs last = clock.nowNanos();
      while (!done) {
        const TimePointNs now = clock.nowNanos();
        if (now < last) {
          ++backwards;
        }
        last = now;
        ++reads;
      }
    });
  }
  // Toggles go on until the readers have read many times among them, so some reads fall
  // between the two writes of a toggle.
  for (int i = 0; i < 20000 || reads < 200000; ++i) {
    clock.setPaused(i % 2 == 0);
  }
  done = true;
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(backwards, 0);
}

// That wall time never runs backwards when the system clock is set cannot be shown here: a test
// may not set the system clock. What can fail is the anchor to the system time.
TEST(WallClock, CountsFromTheEpoch) {
  const auto system_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  EXPECT_NEAR(static_cast<double>(wallTimeNanos()), static_cast<double>(system_ns), 5e9);
}

}  // namespace
}  // namespace qalt
