#include "corelib/foundation/scalable_clock.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>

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
