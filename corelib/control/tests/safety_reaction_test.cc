/*
 * Runs flight commands on a simulated point-mass vehicle with a real SafetyEval attached, and
 * checks which commands reach the vehicle when a move is refused. Vehicle connects the evaluator
 * to a switchable fence and an obstacle ring that the tests can still alter. An obstacle refusal
 * with a strategy is turned into a side-step in each control period. The other refusals tested
 * here end the command with a single stop and an exception.
 */
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/control/safety_eval.h"
#include "corelib/control/tests/point_mass_multirotor.h"

// The evaluator attached to a vehicle: what a refused move does to the vehicle.
namespace qalt {
namespace {

using testing::PointMassCommand;
using testing::PointMassMultirotor;

// The boundary is ignored, so the answer depends only on the flag that the test sets.
class SwitchFence : public SafetyFence {
 public:
  void setBoundary(const Vec3f&, float, float, float) override {}
  void checkFence(const Vec3f&, const Vec3f&, bool& in_fence, bool& allowed_out) const override {
    in_fence = allowed;
    allowed_out = allowed;
  }
  std::string toString() const override { return "switch"; }
  bool allowed = true;
};

// Hovers at 5 m altitude with an obstacle ahead from the start. Driving on at 1 m/s is judged at
// the 1 m minimum braking distance: a risk of 2 + 1 - 1.5 = 1.5 against 0.5 at the current
// position, so the obstacle check refuses it.
struct Vehicle {
  explicit Vehicle(SafetyReason reasons, AvoidanceStrategy strategy)
      : fence(std::make_shared<SwitchFence>()), ring(std::make_shared<ObstacleRing>(8, false)) {
    SafetyEvalParams params;
    params.limits = MoveLimits{0.5f, 1.0f, 3.0f, 1.0f, 3.0f, 0.1f, 2.0f};
    params.obs_window = 1;
    api.place(Vec3f(0, 0, -5));
    api.attachSafetyEval(std::make_shared<SafetyEval>(params, fence, ring));
    // Goes through the API rather than the evaluator, because the 0.5 m/s avoidance speed belongs
    // to the API. The NaN values leave the fence boundary alone.
    api.setSafety(reasons, 2, strategy, 0.5f, Vec3f::Constant(NAN), NAN, NAN, NAN);
    // An obstacle 1.5 m straight ahead (ticks 7, 0, 1), inside the 2 m clearance.
    ring->update(1.5f, 0, 1, 1);
  }
  PointMassMultirotor api;
  std::shared_ptr<SwitchFence> fence;
  std::shared_ptr<ObstacleRing> ring;
};

TEST(SafetyReaction, ObstacleRefusalWithAStrategySideSteps) {
  Vehicle v(kSafetyReasonObstacle, kAvoidanceClosestMove);
  // Returns true: side-stepping for the whole 0.5 s counts as a completed command, and at one
  // command per 0.02 s that makes 25.
  EXPECT_TRUE(v.api.moveByVelocity(1, 0, 0, 0.5f, DrivetrainKind::FreeDirection, YawTarget()));
  const std::vector<PointMassCommand> commands = v.api.commands();
  ASSERT_EQ(commands.size(), 25u);
  for (const PointMassCommand& command : commands) {
    // Ticks 2 and 6 are free; the tie goes left (body -y), at the 0.5 m/s avoidance speed.
    ASSERT_EQ(command.kind, PointMassCommand::Kind::VelocityZ);
    EXPECT_NEAR(command.values.x(), 0, 1e-6);
    EXPECT_NEAR(command.values.y(), -0.5f, 1e-6);
  }
  EXPECT_FLOAT_EQ(commands[0].values.z(), -5);
}

TEST(SafetyReaction, EveryDirectionBlockedSideStepsAtZeroSpeed) {
  Vehicle v(kSafetyReasonObstacle, kAvoidanceClosestMove);
  // Overwrites the first readings and covers all eight sectors. The suggestion is then zero, and
  // multiplied by the avoidance speed it becomes a command to stay in place; no exception is
  // raised.
  v.ring->update(1.5f, 0, 4, 1);
  EXPECT_TRUE(v.api.moveByVelocity(1, 0, 0, 0.04f, DrivetrainKind::FreeDirection, YawTarget()));
  const std::vector<PointMassCommand> commands = v.api.commands();
  ASSERT_EQ(commands.size(), 2u);  // one per period of the 0.04 s
  for (const PointMassCommand& command : commands) {
    ASSERT_EQ(command.kind, PointMassCommand::Kind::VelocityZ);
    EXPECT_EQ(command.values.x(), 0);
    EXPECT_EQ(command.values.y(), 0);
  }
}

TEST(SafetyReaction, MoveAwayFromTheObstacleIsSent) {
  Vehicle v(kSafetyReasonObstacle, kAvoidanceClosestMove);
  // Allowed although the vehicle is already inside the clearance, with a current risk of 2 - 1.5 =
  // 0.5: the way back looks at ticks 3..5, which are clear.
  EXPECT_TRUE(v.api.moveByVelocity(-1, 0, 0, 0.04f, DrivetrainKind::FreeDirection, YawTarget()));
  const std::vector<PointMassCommand> commands = v.api.commands();
  ASSERT_EQ(commands.size(), 2u);
  for (const PointMassCommand& command : commands) {
    ASSERT_EQ(command.kind, PointMassCommand::Kind::Velocity);
    EXPECT_EQ(command.values, Vec3f(-1, 0, 0));
  }
}

// Keeps the enabled checks apart from the reason expected in the verdict, since an enabled check
// does not have to be the one that refuses.
struct ThrowCase {
  const char* name;
  SafetyReason enabled;
  AvoidanceStrategy strategy;
  bool fence_allows;
  SafetyReason reason;
};

class SafetyReactionThrows : public ::testing::TestWithParam<ThrowCase> {};

// Only an obstacle-only refusal with a strategy side-steps; anything else stops the vehicle and
// raises the verdict.
TEST_P(SafetyReactionThrows, StopsTheVehicleAndRaisesTheVerdict) {
  const ThrowCase& c = GetParam();
  Vehicle v(c.enabled, c.strategy);
  // Set after construction; the evaluator shares this fence and sees the change at the next check.
  v.fence->allowed = c.fence_allows;
  try {
    v.api.moveByVelocity(1, 0, 0, 1, DrivetrainKind::FreeDirection, YawTarget());
    FAIL() << "no exception";
  } catch (const MultirotorApiBase::UnsafeMoveException& e) {
    EXPECT_EQ(e.verdict.reason, c.reason);
    EXPECT_FALSE(e.verdict.is_safe);
    EXPECT_STREQ(e.what(), "");
  }
  const std::vector<PointMassCommand> commands = v.api.commands();
  // A 1 s move would send many commands. Only the stop is recorded, because the exception leaves
  // the control loop in its first period.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].kind, PointMassCommand::Kind::Velocity);
  EXPECT_EQ(commands[0].values, Vec3f::Zero());
}

INSTANTIATE_TEST_SUITE_P(
    SafetyReaction, SafetyReactionThrows,
    ::testing::Values(ThrowCase{"fence_and_obstacle", 3, kAvoidanceClosestMove, false, 3},
                      ThrowCase{"obstacle_without_strategy", kSafetyReasonObstacle, kAvoidanceStop,
                                true, kSafetyReasonObstacle},
                      ThrowCase{"fence_check_only", kSafetyReasonGeoFence, kAvoidanceClosestMove,
                                false, kSafetyReasonGeoFence}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) {
      return info.param.name;
    });

TEST(SafetyReaction, RefusalLeavesThePathFollower) {
  Vehicle v(kSafetyReasonObstacle, kAvoidanceStop);
  EXPECT_THROW(
      v.api.moveToPosition(10, 0, -5, 2, 30, DrivetrainKind::FreeDirection, YawTarget(), -1, 0),
      MultirotorApiBase::UnsafeMoveException);
  // The guard was released: the next command runs.
  EXPECT_TRUE(v.api.moveByVelocity(-1, 0, 0, 0.04f, DrivetrainKind::FreeDirection, YawTarget()));
}

}  // namespace
}  // namespace qalt
