/*
 * Runs the flight core against a fake board, state estimator and message sink, and checks the
 * motor values that a control cycle writes to the board. A test first changes the parameters, then
 * start() builds and resets the core and takes API control, submit() hands over a goal with its
 * modes, and step() runs the cycle that turns it into outputs. Configurations that the core
 * refuses are tested on the constructor alone.
 */
#include "corelib/firmware/flight_core.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/firmware/tests/firmware_test_support.h"

namespace simple_flight {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::FloatEq;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using testing_support::FakeBoard;
using testing_support::FakeState;
using testing_support::RecordingSink;
using M = AxisGoalMode;

class FlightCoreTest : public ::testing::Test {
 protected:
  FlightCoreTest() {
    params_.rc_allow_api_always = true;
    board_.now_ms = 1000;
  }

  void step() {
    // Time moves on before the update, so each cycle sees a clock 3 ms later than the last.
    board_.now_ms += 3;
    core_->update();
  }

  // Needs start() first, since core_ is null until then. A failed ASSERT leaves only this helper,
  // not the calling test.
  void submit(const AxisQuad<float>& goal, const AxisModeSet& modes) {
    std::string message;
    ASSERT_TRUE(core_->apiControl().submitGoal(&goal, &modes, message)) << message;
  }

  void start() {
    core_ = std::make_unique<FlightCore>(&params_, &board_, &sink_, &state_);
    core_->reset();
    std::string message;
    ASSERT_TRUE(core_->apiControl().requestApiControl(message));
  }

  FlightCoreParams params_;
  FakeBoard board_;
  FakeState state_;
  RecordingSink sink_;
  // Declared last so that it is destroyed first, before the objects whose addresses it was given.
  std::unique_ptr<FlightCore> core_;
};

TEST_F(FlightCoreTest, UnknownControllerTypeIsRefused) {
  params_.controller_type = 2;
  EXPECT_THAT(
      [&] {
        FlightCore core(&params_, &board_, &sink_, &state_);
      },
      ThrowsMessage<std::invalid_argument>(
          HasSubstr("Cannot recognize controller specified by params->controller_type")));
}

TEST_F(FlightCoreTest, DefaultStateTheArmingMachineCannotDriveIsRefusedAtConstruction) {
  params_.default_vehicle_state = VehicleStateType::Active;
  EXPECT_THAT(
      [&] {
        FlightCore core(&params_, &board_, &sink_, &state_);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("default_vehicle_state")));
}

TEST_F(FlightCoreTest, ResetLeavesFourZeroMotorOutputs) {
  start();
  EXPECT_EQ(core_->getMotorOutputs(), std::vector<float>(4, 0.0f));
}

TEST_F(FlightCoreTest, AllDirectGoalsAreWrittenAsMotorOutputsUnmixedAndUnclamped) {
  start();
  // Motor i takes the value of axis i; -0.1 and 1.5 lie outside 0 to 1, so clamping would show.
  submit(AxisQuad<float>(0.2f, -0.1f, 0.7f, 1.5f),
         AxisModeSet(M::Direct, M::Direct, M::Direct, M::Direct));
  step();
  EXPECT_THAT(board_.motors,
              ElementsAre(FloatEq(0.2f), FloatEq(-0.1f), FloatEq(0.7f), FloatEq(1.5f)));
}

TEST_F(FlightCoreTest, MixedOutputsReachTheBoard) {
  start();
  // Rate modes with a throttle of 0.5 and no rotation: every motor at 0.5.
  submit(AxisQuad<float>(0, 0, 0, 0.5f), AxisModeSet::ratesOnlyModes());
  step();
  EXPECT_THAT(board_.motors,
              ElementsAre(FloatEq(0.5f), FloatEq(0.5f), FloatEq(0.5f), FloatEq(0.5f)));
  // A roll rate goal of 0.4 rad/s: roll output 0.1 through the mixer.
  submit(AxisQuad<float>(0.4f, 0, 0, 0.5f), AxisModeSet::ratesOnlyModes());
  step();
  EXPECT_THAT(board_.motors,
              ElementsAre(FloatEq(0.4f), FloatEq(0.6f), FloatEq(0.6f), FloatEq(0.4f)));
}

TEST_F(FlightCoreTest, DirectMotorsBeyondTheFourAxesAreAnIndexError) {
  params_.motor_count = 5;
  start();
  // Direct mode reads one goal axis per motor, so the fifth motor asks for axis index 4.
  submit(AxisQuad<float>(0.1f, 0.1f, 0.1f, 0.1f),
         AxisModeSet(M::Direct, M::Direct, M::Direct, M::Direct));
  EXPECT_THAT(
      [&] {
        step();
      },
      ThrowsMessage<std::out_of_range>(EndsWith("index must be <= 3 but it was 4")));
}

TEST_F(FlightCoreTest, ModelIntegratingControllerIsChosenByType) {
  params_.controller_type = 1;
  start();
  // The model's hover thrust, 9.81 x 0.916 x 0.0125 = 0.112, lies below 0.35, so the floor decides
  // the output.
  submit(AxisQuad<float>(0, 0, 0, 0), AxisModeSet::hoverModes());
  step();
  // Hovering where it is: the thrust floor of 0.35 on every motor.
  EXPECT_THAT(board_.motors,
              ElementsAre(FloatEq(0.35f), FloatEq(0.35f), FloatEq(0.35f), FloatEq(0.35f)));
}

}  // namespace
}  // namespace simple_flight
