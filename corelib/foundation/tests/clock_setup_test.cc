/*
 * Checks how a clock type name and a speed become a clock object, and how pausing and time
 * dilation reach the engine side. The factories return a base pointer, so the tests cast it to the
 * expected class and treat a null result as the wrong type. The multirotor factory also takes the
 * physics period by reference, which is why each call there starts from a fresh default. The
 * global clock and the installed time control outlive a single test, so the tests that replace
 * them put a usable one back.
 */
#include "corelib/foundation/clock_setup.h"

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/scalable_clock.h"
#include "corelib/foundation/sim_time_control.h"
#include "corelib/foundation/steppable_clock.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(ClockSetup, ScalableClockRunsAtTheClockSpeed) {
  auto clock = std::dynamic_pointer_cast<ScalableClock>(createClock("ScalableClock", 2));
  ASSERT_NE(clock, nullptr);
  // At speed 2, one simulated second lasts half a wall second.
  EXPECT_DOUBLE_EQ(clock->toWallDelta(1), 0.5);
  auto normal = std::dynamic_pointer_cast<ScalableClock>(createClock("ScalableClock", 1));
  ASSERT_NE(normal, nullptr);
  EXPECT_DOUBLE_EQ(normal->toWallDelta(1), 1);
}

TEST(ClockSetup, SteppableClockStepsClockSpeedTimesTwentyMilliseconds) {
  struct Case {
    float speed;
    TimePointNs step_ns;
  };
  for (const Case& c : {Case{1, 20000000}, Case{0.5f, 10000000}, Case{3, 60000000}}) {
    auto clock = std::dynamic_pointer_cast<SteppableClock>(createClock("SteppableClock", c.speed));
    ASSERT_NE(clock, nullptr);
    const TimePointNs start = clock->nowNanos();
    // The expected step is speed times 20 ms, so speed 3 gives 60000000 ns.
    EXPECT_EQ(clock->step() - start, c.step_ns) << c.speed;
  }
}

TEST(ClockSetup, MultirotorSteppableClockShortensThePeriodOrTheStep) {
  struct Case {
    float speed;
    TimePointNs step_ns;
    int64_t period_ns;
  };
  // Speeds above 1 keep the 3 ms step and shorten the period; speeds below 1 shrink the step and
  // keep the period. 2.5 gives the same 1500000 as 2, not 1200000, so the fraction has no effect
  // there. The huge speed shows that the period stops at 1 ns instead of reaching 0.
  const Case cases[] = {
      {1, 3000000, 3000000},    {2, 3000000, 1500000}, {2.5f, 3000000, 1500000},
      {0.5f, 1500000, 3000000}, {1e30f, 3000000, 1},
  };
  for (const Case& c : cases) {
    int64_t period = kDefaultPhysicsPeriodNs;
    auto clock = std::dynamic_pointer_cast<SteppableClock>(
        createMultirotorClock("SteppableClock", c.speed, period));
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->stepNanos(), c.step_ns) << c.speed;
    EXPECT_EQ(period, c.period_ns) << c.speed;
  }
  int64_t period = kDefaultPhysicsPeriodNs;
  EXPECT_NE(
      std::dynamic_pointer_cast<ScalableClock>(createMultirotorClock("ScalableClock", 4, period)),
      nullptr);
  EXPECT_EQ(period, kDefaultPhysicsPeriodNs);
}

TEST(ClockSetup, RefusesAnUnknownClockType) {
  int64_t period = kDefaultPhysicsPeriodNs;
  EXPECT_THAT(
      [] {
        createClock("SundialClock", 1);
      },
      ThrowsMessage<std::invalid_argument>("clock_type SundialClock is not recognized"));
  EXPECT_THAT(
      [&] {
        createMultirotorClock("", 1, period);
      },
      ThrowsMessage<std::invalid_argument>("clock_type  is not recognized"));
}

TEST(ClockSetup, RefusesAClockSpeedThatIsNotPositiveAndFinite) {
  // NaN compares false with everything, so a plain "less than or equal to zero" test would let it
  // through.
  const float bad_speeds[] = {0, -1, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity()};
  for (float speed : bad_speeds) {
    for (const char* type : {"ScalableClock", "SteppableClock"}) {
      int64_t period = kDefaultPhysicsPeriodNs;
      EXPECT_THAT(
          [&] {
            createClock(type, speed);
          },
          ThrowsMessage<std::invalid_argument>(HasSubstr("ClockSpeed")));
      EXPECT_THAT(
          [&] {
            createMultirotorClock(type, speed, period);
          },
          ThrowsMessage<std::invalid_argument>(HasSubstr("ClockSpeed")));
      // A refused speed must leave the caller's period as it was.
      EXPECT_EQ(period, kDefaultPhysicsPeriodNs);
    }
  }
}

TEST(GlobalClock, DefaultsToWallSpeedAndTakesAReplacement) {
  ClockBase* initial = getGlobalClock();
  ASSERT_NE(initial, nullptr);
  EXPECT_EQ(getGlobalClock(), initial);
  auto steppable = std::make_shared<SteppableClock>(0.003);
  EXPECT_EQ(getGlobalClock(steppable), steppable.get());
  EXPECT_EQ(getGlobalClock(), steppable.get());
  // Later tests in the same process would otherwise find a global clock that stands still until
  // stepped.
  getGlobalClock(std::make_shared<ScalableClock>());
}

// Records what the engine side would be asked to do.
class RecordingTimeControl : public SimTimeControl {
 public:
  void setGamePaused(bool is_paused) override {
    calls.push_back(is_paused ? "game:paused" : "game:running");
  }
  void setTimeDilation(float clock_speed) override {
    calls.push_back("dilation:" + std::to_string(clock_speed));
  }
  std::vector<std::string> calls;
};

TEST(PauseSimulation, PausesThePhysicsRunnerBeforeTheGame) {
  RecordingTimeControl control;
  // The installed pointer is not owned and control lives on this stack, so the earlier control has
  // to be back in place before the test returns.
  SimTimeControl* previous = getSetSimTimeControl();
  getSetSimTimeControl(&control);
  // The callback writes to the same list as the control, which makes the order between physics and
  // game visible.
  pauseSimulation(true, [&](bool paused) {
    control.calls.push_back(paused ? "physics:paused" : "physics:running");
  });
  pauseSimulation(false);
  applyCarClockSpeed(2);
  EXPECT_EQ(control.calls, (std::vector<std::string>{"physics:paused", "game:paused",
                                                     "game:running", "dilation:2.000000"}));
  getSetSimTimeControl(previous);
}

}  // namespace
}  // namespace qalt
