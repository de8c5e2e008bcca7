#include "corelib/firmware/model_integrating_controller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/firmware/tests/firmware_test_support.h"

namespace simple_flight {
namespace {

using testing_support::FakeState;
using M = AxisGoalMode;
using MIC = ModelIntegratingController;

// Goals the test sets, in the level modes unless it says otherwise.
struct LevelGoals : testing_support::FixedGoals {
  LevelGoals() { modes = AxisModeSet::levelModes(); }
};

class ModelIntegratingControllerTest : public ::testing::Test {
 protected:
  ModelIntegratingControllerTest() {
    controller_.setup(&goals_, &state_);
    controller_.reset();
    controller_.update();
  }

  FakeState state_;
  LevelGoals goals_;
  ModelIntegratingController controller_;
};

TEST_F(ModelIntegratingControllerTest, NearZeroAnglesAreZeroWithTheirOwnThresholds) {
  state_.angles = AxisTriple<float>(5e-5f, 5e-5f, 5e-5f);
  controller_.getOutput();
  EXPECT_EQ(controller_.getState()[6], 0.0);                    // roll: |5e-5| <= 1e-4
  EXPECT_DOUBLE_EQ(controller_.getState()[8], -double{5e-5f});  // pitch: threshold 1e-5
  EXPECT_EQ(controller_.getState()[10], 0.0);                   // yaw: |5e-5| <= 1e-4
}

TEST_F(ModelIntegratingControllerTest, StateReversesYAndZAndPitch) {
  state_.position = AxisTriple<float>(1, 2, 3);
  state_.linear_velocity = AxisTriple<float>(4, 5, 6);
  state_.angles = AxisTriple<float>(0.1f, 0.2f, 0.3f);
  state_.angular_velocity = AxisTriple<float>(0.4f, 0.5f, 0.6f);
  controller_.getOutput();
  const auto& s = controller_.getState();
  const double expected[12] = {1, 4, -2, -5, -3, -6, 0.1f, 0.4f, -0.2f, -0.5f, 0.3f, 0.6f};
  for (int i = 0; i < 12; ++i) {
    EXPECT_DOUBLE_EQ(s[i], expected[i]) << i;
  }
}

TEST_F(ModelIntegratingControllerTest, GoalModesFillTheirReferenceSlots) {
  const struct {
    const char* name;
    AxisModeSet modes;
    AxisQuad<float> goal;
    // Slot and value pairs that are set; every other slot stays unset.
    std::vector<std::pair<int, double>> set;
  } cases[] = {
      {"level modes",
       AxisModeSet::levelModes(),
       {0.1f, 0.2f, 0.3f, 0.5f},
       {{MIC::A1, 0.1f}, {MIC::A2, -0.2f}, {MIC::R3, 0.3f}}},
      {"hover modes",
       AxisModeSet::hoverModes(),
       {1, 2, 0, -5},
       {{MIC::P1, 1}, {MIC::P2, 2}, {MIC::R3, 0}, {MIC::P3, -5}}},
      {"velocity",
       {M::WorldVelocity, M::WorldVelocity, M::AngleLevel, M::WorldVelocity},
       {1, 2, 0.5f, 3},
       {{MIC::V1, 1}, {MIC::V2, 2}, {MIC::A3, 0.5f}, {MIC::V3, 3}}},
      {"attitude and height",
       {M::AngleLevel, M::AngleLevel, M::AngleLevel, M::WorldPosition},
       {0.1f, 0.2f, 0.3f, -2},
       {{MIC::A1, 0.1f}, {MIC::A2, -0.2f}, {MIC::A3, 0.3f}, {MIC::P3, -2}}},
      {"three rates",
       AxisModeSet::ratesOnlyModes(),
       {0.1f, 0.2f, 0.3f, 0.5f},
       {{MIC::R3, 0.1f}, {MIC::R1, 0.2f}, {MIC::R2, 0.3f}}},
  };
  for (const auto& c : cases) {
    goals_.modes = c.modes;
    goals_.goal = c.goal;
    controller_.getOutput();
    std::array<double, MIC::kRefCount> expected;
    expected.fill(MIC::kUnsetRef);
    for (const auto& slot : c.set) {
      expected[slot.first] = slot.second;
    }
    EXPECT_EQ(controller_.getReferences(), expected) << c.name;
  }
}

TEST_F(ModelIntegratingControllerTest, HoverWithoutErrorsAsksForTheThrustFloor) {
  goals_.modes = AxisModeSet::hoverModes();
  goals_.goal = AxisQuad<float>(0, 0, 0, 0);
  const AxisQuad<float>& output = controller_.getOutput();
  // (9.81 x 0.916) x 0.0125 = 0.1123, raised to 0.35.
  EXPECT_FLOAT_EQ(output[3], 0.35f);
  EXPECT_NEAR(output[0], 0.0f, 1e-9);
  EXPECT_NEAR(output[1], 0.0f, 1e-9);
  EXPECT_NEAR(output[2], 0.0f, 1e-9);
  EXPECT_FALSE(controller_.isLastGoalModeAllDirect());
}

// The reference filter's mean after `evaluations` samples, each `sample(e)` for e = 1, 2, ...:
// the last ten samples (zeros before the first) over ten.
template <typename Sample>
double filterMean(int evaluations, Sample sample) {
  double sum = 0;
  for (int e = std::max(1, evaluations - 9); e <= evaluations; ++e) {
    sum += sample(e);
  }
  return sum / 10;
}

TEST_F(ModelIntegratingControllerTest, ThrustIntegralFollowsTheClassicalRungeKuttaStep) {
  // At rest at z = 0, asked for 3 m up: the filtered height reference (one sample of 3 per
  // evaluation, four evaluations per step) ramps up to 3, and the thrust integral takes
  // 0.5 x 21 x that reference per second.
  goals_.modes = AxisModeSet::hoverModes();
  goals_.goal = AxisQuad<float>(0, 0, 0, -3);
  const auto mean = [](int e) {
    return filterMean(e, [](int) {
      return 3.0;
    });
  };
  const auto rate = [&](int e) {
    return 0.5 * 21 * mean(e);
  };
  const double h = 0.003;
  const double mass = static_cast<double>(0.916f);
  const double gravity = static_cast<double>(9.81f);
  double integral = 0;
  for (int step = 1; step <= 6; ++step) {
    const int e = 4 * (step - 1);
    // The output comes from the last stage, which sees the integral a full step on along k3.
    const double last_stage = integral + h * rate(e + 3);
    const double expected = ((21 * mean(e + 4) + gravity) * mass + last_stage) * 0.0125;
    EXPECT_NEAR(controller_.getOutput()[3], expected, 2e-7) << "step " << step;
    integral += h * (rate(e + 1) / 6 + rate(e + 2) / 3 + rate(e + 3) / 3 + rate(e + 4) / 6);
  }
}

TEST_F(ModelIntegratingControllerTest, AVelocityGoalWindsTheSidewaysReferenceUp) {
  // At rest, asked for 1 m/s east with no other translational goal: each evaluation adds
  // 0.0007 x (0 - 1) to the east accumulator, whose filtered value tilts the vehicle.
  goals_.modes = AxisModeSet(M::WorldVelocity, M::AngleLevel, M::AngleRate, M::WorldPosition);
  goals_.goal = AxisQuad<float>(1, 0, 0, 0);
  const double gravity = static_cast<double>(9.81f);
  for (int step = 1; step <= 5; ++step) {
    controller_.getOutput();
    const double reference = filterMean(4 * step, [](int e) {
      return -0.0007 * e;
    });
    EXPECT_NEAR(controller_.getDesiredTilt()[0], -3 * reference / gravity, 1e-9) << step;
  }
}

TEST_F(ModelIntegratingControllerTest, TiltDemandIsLimitedWhateverThePositionError) {
  goals_.modes = AxisModeSet::hoverModes();
  goals_.goal = AxisQuad<float>(-500, 1000, 0, 0);  // far north and west
  for (int i = 0; i < 5; ++i) {
    controller_.getOutput();
  }
  EXPECT_DOUBLE_EQ(controller_.getDesiredTilt()[0], -0.3);
  EXPECT_DOUBLE_EQ(controller_.getDesiredTilt()[1], 0.3);
}

TEST_F(ModelIntegratingControllerTest, AngleGoalsTurnTheVehicleTheRightWay) {
  goals_.goal = AxisQuad<float>(0.1f, 0.1f, 0.5f, 0);
  const AxisQuad<float>& output = controller_.getOutput();
  EXPECT_GT(output[0], 0.0f);           // roll right
  EXPECT_GT(output[1], 0.0f);           // nose up
  EXPECT_GT(output[2], 0.0f);           // yaw clockwise
  EXPECT_NEAR(output[2], 0.95f, 1e-6);  // 15 x 0.5 limited to the torque limit
}

TEST(ModelIntegratingController, AZeroAngleGoalLeavesTheTiltToTheTranslationalLoop) {
  // Drifting east: the translational loop asks for a tilt. A roll goal of exactly 0 is not
  // used, so the output equals the one for a roll goal set to that very tilt.
  auto rollTorque = [](float roll_goal, double* desired_roll) {
    FakeState state;
    state.linear_velocity = AxisTriple<float>(0, 1, 0);
    LevelGoals goals;
    goals.goal = AxisQuad<float>(roll_goal, 0, 0, 0);
    ModelIntegratingController controller;
    controller.setup(&goals, &state);
    const float torque = controller.getOutput()[0];
    *desired_roll = controller.getDesiredTilt()[0];
    return torque;
  };
  double desired_roll = 0;
  const float with_zero_goal = rollTorque(0.0f, &desired_roll);
  EXPECT_NEAR(desired_roll, -2.0 * 0.916 / (9.81 * 0.916), 1e-4);
  double ignored = 0;
  EXPECT_NEAR(rollTorque(static_cast<float>(desired_roll), &ignored), with_zero_goal, 1e-4);
  EXPECT_GT(std::abs(with_zero_goal - rollTorque(0.1f, &ignored)), 0.1f);
}

TEST(ModelIntegratingController, AllDirectModesAreReported) {
  FakeState state;
  LevelGoals goals;
  goals.modes = AxisModeSet(M::Direct, M::Direct, M::Direct, M::Direct);
  ModelIntegratingController controller;
  controller.setup(&goals, &state);
  EXPECT_FALSE(controller.isLastGoalModeAllDirect());
  controller.getOutput();
  EXPECT_TRUE(controller.isLastGoalModeAllDirect());
}

}  // namespace
}  // namespace simple_flight
