/*
 * Checks single-axis controllers on their own, then the cascade that runs one controller per axis
 * according to that axis's goal mode. The fixtures own the parameters, fake clock, goals and
 * state, and the controllers hold pointers to them, so a test edits a goal, mode or gain in place
 * and the next update sees it. Setup and reset come before the first update, and the clock is
 * moved by hand, 3 ms ahead of each update. Expected outputs are products of the default gains, so
 * changing a default changes these numbers too.
 */
#include "corelib/firmware/axis_cascade_controller.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/firmware/angle_level_controller.h"
#include "corelib/firmware/angle_rate_controller.h"
#include "corelib/firmware/position_controller.h"
#include "corelib/firmware/tests/firmware_test_support.h"
#include "corelib/firmware/velocity_controller.h"

namespace simple_flight {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using testing_support::FakeBoard;
using testing_support::FakeState;
using testing_support::FixedGoals;
using testing_support::RecordingSink;
using M = AxisGoalMode;

class CascadeTest : public ::testing::Test {
 protected:
  CascadeTest() { board_.now_ms = 1000; }

  // Sets up and resets `controller` for `axis`, then updates it once 3 ms later.
  float runOnce(SingleAxisController& controller, uint32_t axis) {
    controller.setup(axis, &goals_, &state_);
    controller.reset();
    // The clock moves between reset and update so that the update sees 3 ms elapsed instead of
    // zero. It is not rewound: a first call resets at 1000 and updates at 1003, a second resets at
    // 1003 and updates at 1006.
    board_.now_ms += 3;
    controller.update();
    return controller.getOutput();
  }

  FlightCoreParams params_;
  FakeBoard board_;
  FakeState state_;
  RecordingSink sink_;
  FixedGoals goals_;
};

// Goal 3.0 at angle -3.0 differs by 6.0 directly, but by only 2 pi - 6 = 0.2831853 the other way,
// across pi. The error is therefore -0.2831853 and the output 1.5625 x -0.2831853, about -0.442.
// An unwrapped error would turn the vehicle the long way, with the opposite sign.
TEST_F(CascadeTest, AngleLevelTakesTheShortWayRound) {
  const struct {
    float goal;
    float angle;
    float error;
  } cases[] = {
      {3.0f, -3.0f, -0.2831853f},  // 3.0 vs 3.2831855 after wrapping
      {0.1f, 6.2f, 0.1831853f},    // 6.2 becomes -0.0831853
      {0.0f, 0.1f, -0.1f},
  };
  for (const auto& c : cases) {
    AngleLevelController controller(&params_, &board_);
    goals_.goal[0] = c.goal;
    state_.angles[0] = c.angle;
    // Level gain 2.5, level-to-rate gain 2.5, rate gain 0.25, vehicle not rotating.
    EXPECT_NEAR(runOnce(controller, 0), 0.25f * 2.5f * 2.5f * c.error, 1e-5)
        << c.goal << " at " << c.angle;
  }
}

// Positive vertical velocity points down, so a climb is a negative goal. The rows fit throttle =
// (1 - u) / 2 with u limited to -1..1, then raised to at least 0.3: u = 0.2 gives 0.4, while u = 1
// gives 0 and ends at 0.3. A NaN goal must also end at the floor, not spread into the output.
TEST_F(CascadeTest, VerticalVelocityBecomesThrottleAboveTheFloor) {
  // Without the integral gain the throttle depends on the velocity error alone, which keeps the
  // expected values exact.
  params_.velocity_ki[3] = 0;
  const struct {
    float goal_vz;
    float throttle;
  } cases[] = {
      {1.0f, 0.3f},   // u = 1: 0, raised to the floor
      {-1.0f, 1.0f},  // u = -1
      {0.0f, 0.5f},   // u = 0
      {0.1f, 0.4f},   // u = 0.2
      {std::numeric_limits<float>::quiet_NaN(), 0.3f},
  };
  for (const auto& c : cases) {
    VelocityController controller(&params_, &board_);
    goals_.goal = AxisQuad<float>(0, 0, 0, c.goal_vz);
    EXPECT_NEAR(runOnce(controller, 3), c.throttle, 1e-6) << c.goal_vz;
  }
}

// Axis 2 is yaw and axis 3 the vertical one. The rate and level controllers refuse 3, the velocity
// and position controllers refuse 2.
TEST_F(CascadeTest, SetupRefusesAxesAControllerCannotServe) {
  const struct {
    std::function<std::unique_ptr<SingleAxisController>()> make;
    uint32_t axis;
    const char* message;
  } cases[] = {
      {[&] {
         return std::make_unique<AngleRateController>(&params_, &board_);
       },
       3, "AngleRateController only supports axis 0-2 but it was 3"},
      {[&] {
         return std::make_unique<AngleLevelController>(&params_, &board_);
       },
       3, "AngleLevelController only supports axis 0-2 but it was 3"},
      {[&] {
         return std::make_unique<VelocityController>(&params_, &board_);
       },
       2,
       "axis must be 0, 1 or 3 but it was 2 because yaw cannot be controlled by "
       "VelocityController"},
      {[&] {
         return std::make_unique<PositionController>(&params_, &board_);
       },
       2, "PositionController does not support yaw axis i.e. 2"},
  };
  for (const auto& c : cases) {
    // Built outside the checked lambda, so only an exception from setup can satisfy the
    // expectation, not one from a constructor.
    std::unique_ptr<SingleAxisController> controller = c.make();
    EXPECT_THAT(
        [&] {
          controller->setup(c.axis, &goals_, &state_);
        },
        ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)));
  }
}

// Adds a cascade that is already set up and reset when a test body starts. Tests assign their
// modes after that, so the first step has to pick them up from the goals during update.
class AxisCascadeControllerTest : public CascadeTest {
 protected:
  void SetUp() override {
    cascade_.setup(&goals_, &state_);
    cascade_.reset();
  }

  const AxisQuad<float>& step() {
    board_.now_ms += 3;
    cascade_.update();
    return cascade_.getOutput();
  }

  // Base class members are constructed first, so the parameters, board and sink exist before the
  // cascade receives their addresses.
  AxisCascadeController cascade_{&params_, &board_, &sink_};
};

TEST_F(AxisCascadeControllerTest, HoverModesRunTheWholeCascadeWithTheRightSigns) {
  goals_.modes = AxisModeSet::hoverModes();
  goals_.goal = AxisQuad<float>(0, 1, 0, -1);  // 1 m north of and 1 m above the vehicle
  const AxisQuad<float>& output = step();
  // North: position 0.25 x 1 x 6 m/s = 1.5 m/s goal, velocity 0.2 x 1.5 = 0.3, pitch goal
  // -0.3 x 0.5712 (nose down), then level 2.5, level-to-rate 2.5 and rate 0.25.
  EXPECT_NEAR(output[1], -0.3f * 0.5711987f * 2.5f * 2.5f * 0.25f, 1e-5);
  EXPECT_NEAR(output[0], 0.0f, 1e-6);
  EXPECT_NEAR(output[2], 0.0f, 1e-6);
  // Up: a 1.5 m/s climb goal saturates the vertical velocity loop: full throttle.
  EXPECT_EQ(output[3], 1.0f);
  EXPECT_FALSE(cascade_.isLastGoalModeAllDirect());

  // East and below: roll right, throttle down to the floor.
  goals_.goal = AxisQuad<float>(1, 0, 0, 1);
  state_.linear_velocity = AxisTriple<float>(0, 0, 0);
  // A second cascade starts without anything the first one integrated while flying north and up,
  // so the roll value can be compared with the plain product of gains, about 0.268.
  AxisCascadeController fresh(&params_, &board_, &sink_);
  fresh.setup(&goals_, &state_);
  fresh.reset();
  board_.now_ms += 3;
  fresh.update();
  EXPECT_NEAR(fresh.getOutput()[0], 0.3f * 0.5711987f * 2.5f * 2.5f * 0.25f, 1e-5);
  EXPECT_EQ(fresh.getOutput()[3], 0.3f);
}

TEST_F(AxisCascadeControllerTest, AllDirectGoalsPassThrough) {
  goals_.modes = AxisModeSet(M::Direct, M::Direct, M::Direct, M::Direct);
  // The throttle of 1.5 is above full scale on purpose: direct goals must come out unclamped.
  goals_.goal = AxisQuad<float>(0.2f, -0.1f, 0.7f, 1.5f);
  EXPECT_EQ(step(), goals_.goal);
  EXPECT_TRUE(cascade_.isLastGoalModeAllDirect());

  // A fixed output ignores its goal, so yaw gives 0 although the goal is still 0.7. One axis that
  // is not direct is enough to clear the all-direct flag.
  goals_.modes[2] = M::FixedOutput;
  EXPECT_EQ(step(), AxisQuad<float>(0.2f, -0.1f, 0.0f, 1.5f));
  EXPECT_FALSE(cascade_.isLastGoalModeAllDirect());
}

TEST_F(AxisCascadeControllerTest, ChangedGainsRebuildEveryAxisOnceFlagged) {
  goals_.modes = AxisModeSet::ratesOnlyModes();
  goals_.goal = AxisQuad<float>(1, 0, 0, 0.5f);
  EXPECT_FLOAT_EQ(step()[0], 0.25f);
  // A changed gain alone has no effect, since the running controller keeps the gain it was built
  // with: 1 x 0.25 stays 0.25. Raising the flag makes the next update rebuild with 0.5, and that
  // update also lowers the flag again.
  params_.rate_kp[0] = 0.5f;
  EXPECT_FLOAT_EQ(step()[0], 0.25f);
  params_.gains_changed = true;
  EXPECT_FLOAT_EQ(step()[0], 0.5f);
  EXPECT_FALSE(params_.gains_changed);
}

TEST_F(AxisCascadeControllerTest, UnsetAxisIsLoggedAtEveryUpdate) {
  goals_.modes = AxisModeSet(M::Unset, M::AngleRate, M::AngleRate, M::Direct);
  step();
  step();
  EXPECT_EQ(sink_.count("Axis controller type is not set for axis 0"), 2u);
  // The total matches the count for axis 0, so the other three axes logged nothing.
  EXPECT_EQ(sink_.lines.size(), 2u);
}

TEST_F(AxisCascadeControllerTest, ModesWithoutAControllerForTheAxisThrowFromTheStep) {
  goals_.modes = AxisModeSet(M::AngleRate, static_cast<M>(7), M::AngleRate, M::Direct);
  EXPECT_THAT(
      [&] {
        step();
      },
      ThrowsMessage<std::invalid_argument>(
          HasSubstr("Axis controller type is not yet implemented for axis 1")));
  // The mode is still pending: the same error comes at the next step.
  EXPECT_THROW(step(), std::invalid_argument);

  goals_.modes = AxisModeSet(M::AngleRate, M::AngleRate, M::WorldVelocity, M::Direct);
  EXPECT_THAT(
      [&] {
        step();
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("because yaw cannot be controlled by")));
  goals_.modes = AxisModeSet(M::AngleRate, M::AngleRate, M::WorldPosition, M::Direct);
  EXPECT_THAT(
      [&] {
        step();
      },
      ThrowsMessage<std::invalid_argument>(
          HasSubstr("PositionController does not support yaw axis i.e. 2")));
  // After several refused mode sets the same cascade must still accept a valid one and fly on.
  goals_.modes = AxisModeSet::ratesOnlyModes();
  EXPECT_NO_THROW(step());
}

}  // namespace
}  // namespace simple_flight
