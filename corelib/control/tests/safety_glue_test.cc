// How the multirotor API consults its safety evaluator and reacts to a refusal.

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/control/tests/fake_multirotor_api.h"
#include "corelib/control/tests/scoped_flight_debug.h"
#include "corelib/physics/tests/capturing_logger.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using testing::FakeCommand;
using testing::FakeMultirotorApi;
using ::testing::Pair;
using testing::ScriptedSafetyEval;
using ::testing::ThrowsMessage;
using Kind = FakeCommand::Kind;

// Builds a verdict that refuses for the given reason. The suggestion has length 1 (0.36 + 0.64),
// so a side-step's speed can be read off directly, and it is set for fence refusals too, so a
// side-step made by mistake would show up as a moving command.
SafetyVerdict refusal(SafetyReason reason) {
  SafetyVerdict verdict;
  verdict.is_safe = false;
  verdict.reason = reason;
  verdict.suggested_vec = Vec3f(0.6f, -0.8f, 0);
  verdict.cur_risk_dist = 1.25f;
  verdict.message = "Current position is safer";
  return verdict;
}

// An airborne vehicle with a scripted evaluator attached. Position, velocity and yaw are all
// non-zero, so a query that dropped one of them would not match.
class SafetyGlue : public ::testing::Test {
 protected:
  SafetyGlue() {
    BodyKinematics start;
    start.position = Vec3f(1, 2, -3);
    start.linear_velocity = Vec3f(0.5f, 0, 0);
    start.orientation = Quatf(Eigen::AngleAxisf(0.3f, Vec3f::UnitZ()));
    api.setKinematics(start);
    api.setGround(false);
    // Both members are already initialised when the constructor body runs, so eval is valid here.
    api.attachSafetyEval(eval);
  }

  // The clock stands still, so commands change the vehicle's velocity but not where it is.
  FakeMultirotorApi api{FakeMultirotorApi::StepMode::kExternal};
  std::shared_ptr<ScriptedSafetyEval> eval = std::make_shared<ScriptedSafetyEval>();
};

// Each checked command first asks the evaluator and is sent only after a safe answer. The test
// sends four different commands and compares the queries and the sent commands by index.
TEST_F(SafetyGlue, SafeVerdictsForwardEachCheckedCommandWithItsQuery) {
  api.checkedCommandRollPitchYawZ(0.1f, 0.2f, 0.3f, -2);
  api.checkedCommandVelocity(1, 2, 3, YawTarget(true, 45));
  api.checkedCommandVelocityZ(4, 5, -6, YawTarget());
  api.checkedCommandPosition(Vec3f(7, 8, -9), YawTarget());

  const auto queries = eval->queries();
  ASSERT_EQ(queries.size(), 4u);
  // Attitude commands are checked against the current velocity.
  EXPECT_EQ(queries[0].kind, "velocity");
  EXPECT_EQ(queries[0].target, Vec3f(0.5f, 0, 0));
  EXPECT_EQ(queries[1].kind, "velocity");
  EXPECT_EQ(queries[1].target, Vec3f(1, 2, 3));
  EXPECT_EQ(queries[2].kind, "velocity_z");
  // The third value is the commanded altitude, not a vertical speed.
  EXPECT_EQ(queries[2].target, Vec3f(4, 5, -6));
  EXPECT_EQ(queries[3].kind, "destination");
  EXPECT_EQ(queries[3].target, Vec3f(7, 8, -9));
  for (const auto& query : queries) {
    EXPECT_EQ(query.cur_pos, Vec3f(1, 2, -3));
    EXPECT_TRUE(query.orientation.isApprox(Quatf(Eigen::AngleAxisf(0.3f, Vec3f::UnitZ()))));
  }

  const auto commands = api.commands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].kind, Kind::RollPitchYawZ);
  EXPECT_THAT(commands[0].values, ElementsAre(0.1f, 0.2f, 0.3f, -2));
  EXPECT_EQ(commands[1].kind, Kind::Velocity);
  // Each record has four slots; a command with three numbers leaves the last at 0, and the yaw is
  // kept separately.
  EXPECT_THAT(commands[1].values, ElementsAre(1, 2, 3, 0));
  EXPECT_EQ(commands[1].yaw.yaw_or_rate, 45);
  EXPECT_EQ(commands[2].kind, Kind::VelocityZ);
  EXPECT_THAT(commands[2].values, ElementsAre(4, 5, -6, 0));
  EXPECT_EQ(commands[3].kind, Kind::Position);
  EXPECT_THAT(commands[3].values, ElementsAre(7, 8, -9, 0));
}

TEST_F(SafetyGlue, ObstacleRefusalWithStrategySideStepsInsteadOfTheCommand) {
  eval->setVerdict(refusal(kSafetyReasonObstacle));
  // The strategy is read from the evaluator rather than from the verdict, so both have to be
  // scripted for a side-step.
  eval->setObsStrategy(kAvoidanceClosestMove);
  api.checkedCommandVelocity(1, 0, 0, YawTarget(false, 10));

  const auto commands = api.commands();
  ASSERT_EQ(commands.size(), 1u);
  // The refused velocity is replaced, not followed by a second command. The substitute moves at
  // 0.5 * 0.6 = 0.3 and 0.5 * -0.8 = -0.4 m/s and keeps the starting altitude of -3.
  EXPECT_EQ(commands[0].kind, Kind::VelocityZ);
  // The default side-step speed 0.5 m/s along the suggestion, holding altitude and heading.
  EXPECT_FLOAT_EQ(commands[0].values[0], 0.5f * 0.6f);
  EXPECT_FLOAT_EQ(commands[0].values[1], 0.5f * -0.8f);
  EXPECT_FLOAT_EQ(commands[0].values[2], -3);
  // The requested yaw of 10 is dropped as well: a rate of 0 keeps the nose where it is.
  EXPECT_TRUE(commands[0].yaw.is_rate);
  EXPECT_EQ(commands[0].yaw.yaw_or_rate, 0);
}

struct StopCase {
  const char* name;
  SafetyReason reason;
  AvoidanceStrategy strategy;
};

// Uses WithParamInterface because SafetyGlue already derives from Test; TestWithParam would bring
// in a second Test base.
class SafetyStop : public SafetyGlue, public ::testing::WithParamInterface<StopCase> {};

// Only an obstacle refusal alone with a side-step strategy avoids; everything else stops the
// vehicle and raises the verdict.
TEST_P(SafetyStop, StopsTheVehicleAndThrowsTheVerdict) {
  eval->setVerdict(refusal(GetParam().reason));
  eval->setObsStrategy(GetParam().strategy);
  // Caught by hand instead of with EXPECT_THROW, because the verdict carried by the exception has
  // to be inspected.
  try {
    api.checkedCommandPosition(Vec3f(10, 0, -3), YawTarget());
    FAIL() << "no UnsafeMoveException";
  } catch (const MultirotorApiBase::UnsafeMoveException& e) {
    // The exception text is empty, so a handler has to take the explanation from the verdict.
    EXPECT_STREQ(e.what(), "");
    EXPECT_FALSE(e.verdict.is_safe);
    EXPECT_EQ(e.verdict.reason, GetParam().reason);
    EXPECT_EQ(e.verdict.message, "Current position is safer");
  }
  const auto commands = api.commands();
  // One command in total: the position was never forwarded, and the zero velocity was sent before
  // the exception left the call.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].kind, Kind::Velocity);
  EXPECT_THAT(commands[0].values, ElementsAre(0, 0, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, SafetyStop,
    ::testing::Values(StopCase{"FenceAndObstacle", kSafetyReasonGeoFence | kSafetyReasonObstacle,
                               kAvoidanceClosestMove},
                      StopCase{"FenceOnly", kSafetyReasonGeoFence, kAvoidanceOppositeMove},
                      StopCase{"ObstacleWithoutStrategy", kSafetyReasonObstacle, kAvoidanceStop}),
    [](const ::testing::TestParamInfo<StopCase>& info) {
      return info.param.name;
    });

// Checks the same reaction through a complete flight command. The move is meant to last 1 s, but
// the exception ends it at the first check.
TEST(SafetyCommands, UnsafeFlightCommandStopsAndLeavesTheCommand) {
  FakeMultirotorApi api;
  auto eval = std::make_shared<ScriptedSafetyEval>();
  eval->setVerdict(refusal(kSafetyReasonGeoFence));
  api.attachSafetyEval(eval);
  EXPECT_THROW(api.moveByVelocity(2, 0, 0, 1, DrivetrainKind::FreeDirection, YawTarget()),
               MultirotorApiBase::UnsafeMoveException);
  EXPECT_EQ(api.commandCount(), 1u);  // the stop only
}

TEST(SafetyCommands, MotorOutputsAreNotChecked) {
  FakeMultirotorApi api;
  auto eval = std::make_shared<ScriptedSafetyEval>();
  eval->setVerdict(refusal(kSafetyReasonGeoFence));
  api.attachSafetyEval(eval);
  EXPECT_TRUE(api.moveByMotorPWMs(0.6f, 0.6f, 0.6f, 0.6f, 0.5f));
  EXPECT_TRUE(eval->queries().empty());
  // Half a second at one command per 0.02 s gives 25, so the move ran to its end although the
  // evaluator would have refused everything.
  EXPECT_EQ(api.commandCount(), 25u);
}

TEST_F(SafetyGlue, SetSafetyForwardsTheSettingsAndKeepsTheAvoidanceSpeed) {
  const testing::ScopedFlightDebug debug("1");  // the speed is told as a debug value
  testing::CapturingLogger logger;
  const SafetyReason reasons = kSafetyReasonGeoFence | kSafetyReasonObstacle;
  EXPECT_TRUE(
      api.setSafety(reasons, 2.5f, kAvoidanceOppositeMove, 1.5f, Vec3f(1, 2, 3), 100, -50, 5));
  // Everything except the avoidance speed is passed to the evaluator. The 1.5 is kept by the API,
  // which applies it when it side-steps.
  const auto settings = eval->settingsCalls();
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0].enable_reasons, reasons);
  EXPECT_EQ(settings[0].obs_clearance, 2.5f);
  EXPECT_EQ(settings[0].obs_strategy, kAvoidanceOppositeMove);
  EXPECT_EQ(settings[0].origin, Vec3f(1, 2, 3));
  EXPECT_EQ(settings[0].xy_length, 100);
  EXPECT_EQ(settings[0].max_z, -50);
  EXPECT_EQ(settings[0].min_z, 5);
  EXPECT_THAT(logger.messages(), ElementsAre(Pair(0, "obs_avoidance_vel: 1.500000")));

  // The side-step now runs at the new speed.
  eval->setVerdict(refusal(kSafetyReasonObstacle));
  api.checkedCommandVelocity(1, 0, 0, YawTarget());
  // The x part is 1.5 * 0.6 = 0.9 m/s, where the default speed would have given 0.3.
  EXPECT_FLOAT_EQ(api.commands().at(0).values[0], 1.5f * 0.6f);
}

// With no evaluator attached there is nothing to receive the settings, so the call throws instead
// of returning false.
TEST(SafetySettings, SetSafetyWithoutEvaluatorIsRefused) {
  FakeMultirotorApi api;
  EXPECT_THAT(
      [&] {
        api.setSafety(kSafetyReasonGeoFence, 1, 0, 1, Vec3f::Zero(), 1, 1, 1);
      },
      ThrowsMessage<std::invalid_argument>(
          "The setSafety call requires safety_eval_ptr_ to be set first"));
}

TEST(SafetySettings, AttachingAnEvaluatorStopsTheRunningCommand) {
  FakeMultirotorApi api;
  std::thread attacher;
  // The hook runs while a command is being sent. On the second one it starts the attach on another
  // thread and holds the command until the cancel request is visible, so a third command cannot
  // slip out first.
  api.setCommandHook([&](const FakeCommand&) {
    if (api.commandCount() == 2) {
      attacher = std::thread([&] {
        api.attachSafetyEval(std::make_shared<ScriptedSafetyEval>());
      });
      ASSERT_TRUE(testing::spinUntil([&] {
        return api.cancelRequested();
      }));
    }
  });
  // The false return tells the caller that the 10 s move was cut short.
  EXPECT_FALSE(api.moveByVelocity(1, 0, 0, 10, DrivetrainKind::FreeDirection, YawTarget()));
  // Joined before api and attacher go out of scope: destroying a std::thread that is still
  // joinable ends the program.
  attacher.join();
  EXPECT_EQ(api.commandCount(), 2u);
}

// The first argument has no influence on the result, not even as NaN; the second one is returned.
TEST(SafetySettings, AvoidanceSpeedIsTheConfiguredOne) {
  FakeMultirotorApi api;
  EXPECT_EQ(api.getAvoidanceSpeed(3.0f, 0.7f), 0.7f);
  EXPECT_EQ(api.getAvoidanceSpeed(std::numeric_limits<float>::quiet_NaN(), 0.5f), 0.5f);
}

TEST_F(SafetyGlue, SetSafetyWhileAnotherThreadReplacesTheEvaluator) {
  testing::CapturingLogger quiet;
  std::atomic<bool> replacing{true};
  // The fixture has already attached an evaluator and this loop only swaps it, so setSafety()
  // always finds one and has no reason to throw.
  std::thread replacer([&] {
    // Each evaluator is freed as soon as the next replaces it, unless a caller still holds it.
    while (replacing) {
      api.attachSafetyEval(std::make_shared<ScriptedSafetyEval>());
    }
  });
  for (int i = 0; i < 1000; ++i) {
    // The call must keep its own reference to the evaluator while using it, since the other thread
    // may drop the API's reference at any moment.
    ASSERT_TRUE(api.setSafety(kSafetyReasonGeoFence, 1, 0, 1, Vec3f::Zero(), 10, -5, 5));
  }
  replacing = false;
  replacer.join();
}

}  // namespace
}  // namespace qalt
