// The basic flight commands over the fake flight controller, on a clock that advances one
// control period per firmware command.

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "corelib/control/tests/fake_multirotor_api.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using testing::FakeCommand;
using testing::FakeMultirotorApi;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using Kind = FakeCommand::Kind;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Puts the vehicle 4 m above the ground, since z points down and the ground is at 0. No coordinate
// is 0, so a test that expects the position to be held cannot pass on a position that was left at
// zero.
BodyKinematics movingAt(const Vec3f& velocity) {
  BodyKinematics kinematics;
  kinematics.position = Vec3f(1, 2, -4);
  kinematics.linear_velocity = velocity;
  return kinematics;
}

// ---- Move-by family ----

TEST(MoveByVelocity, OneSecondSendsOneCommandPerPeriodAndReturnsTrue) {
  FakeMultirotorApi api;
  const TimePointNs start = api.now();
  EXPECT_TRUE(api.moveByVelocity(1, 0, -0.5f, 1, DrivetrainKind::FreeDirection, YawTarget()));

  const std::vector<FakeCommand> commands = api.commands();
  // One second over the fake's default control period of 0.02 s makes 50 commands.
  ASSERT_EQ(commands.size(), 50u);
  for (size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i].kind, Kind::Velocity);
    EXPECT_THAT(commands[i].values, ElementsAre(1, 0, -0.5f, 0));
    // The fake stamps a command before it steps the clock, so command i carries i periods of 20
    // ms: the first goes out at once, the last at 0.98 s. The full second measured below therefore
    // includes the period after the last command.
    EXPECT_EQ(commands[i].time - start, i * 20'000'000u);
  }
  EXPECT_DOUBLE_EQ(api.secondsSince(start), 1.0);
}

TEST(MoveByVelocity, CancelledAfterPointThreeSecondsReturnsFalse) {
  FakeMultirotorApi api;
  // Runs on the commanding thread once the command's period has passed, so the fifteenth call
  // comes at 15 x 0.02 = 0.3 s. The fake has released its lock by then, which is why commandCount
  // can take it here.
  api.setCommandHook([&](const FakeCommand&) {
    if (api.commandCount() == 15) {
      api.cancelLastTask();
    }
  });
  EXPECT_FALSE(api.moveByVelocity(1, 0, 0, 1, DrivetrainKind::FreeDirection, YawTarget()));
  // A sixteenth command would mean that the loop sent once more before it noticed the cancel.
  EXPECT_EQ(api.commandCount(), 15u);
}

TEST(MoveByVelocity, IntegratesIntoTheExpectedDisplacement) {
  FakeMultirotorApi api;
  api.setKinematics(movingAt(Vec3f::Zero()));
  EXPECT_TRUE(api.moveByVelocity(2, -1, 0, 1, DrivetrainKind::FreeDirection, YawTarget()));
  // Fifty steps of 0.02 s at (2, -1) m/s add 2 m and -1 m to the start at (1, 2). The tolerance is
  // for the float rounding that the steps add up.
  const Vec3f position = api.getPosition();
  EXPECT_NEAR(position.x(), 1 + 2, 1e-4);
  EXPECT_NEAR(position.y(), 2 - 1, 1e-4);
  EXPECT_NEAR(position.z(), -4, 1e-6);
}

// `given` is the yaw handed to moveByVelocity and `sent` the one expected in the raw command.
// Under ForwardOnly an absolute `given` is an offset from the direction of travel, while a rate
// passes through unchanged.
struct YawRuleCase {
  const char* name;
  DrivetrainKind drivetrain;
  YawTarget given;
  Vec3f velocity;
  YawTarget sent;
};

class YawRule : public ::testing::TestWithParam<YawRuleCase> {};

TEST_P(YawRule, SentYawFollowsTheDrivetrain) {
  const YawRuleCase& c = GetParam();
  FakeMultirotorApi api;
  api.setGround(false);
  // A duration of exactly one control period yields a single command, so there is one yaw to
  // compare.
  ASSERT_TRUE(api.moveByVelocity(c.velocity.x(), c.velocity.y(), c.velocity.z(), 0.02f,
                                 c.drivetrain, c.given));
  const std::vector<FakeCommand> commands = api.commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].yaw.is_rate, c.sent.is_rate);
  EXPECT_NEAR(commands[0].yaw.yaw_or_rate, c.sent.yaw_or_rate, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, YawRule,
    ::testing::Values(YawRuleCase{"FreeDirectionKeepsAbsoluteYaw", DrivetrainKind::FreeDirection,
                                  YawTarget(false, 30), Vec3f(0, 2, 0), YawTarget(false, 30)},
                      YawRuleCase{"ForwardOnlyKeepsRate", DrivetrainKind::ForwardOnly,
                                  YawTarget(true, 10), Vec3f(0, 2, 0), YawTarget(true, 10)},
                      YawRuleCase{"SlowHoldsHeading", DrivetrainKind::ForwardOnly,
                                  YawTarget(false, 0), Vec3f(0, 0.4f, 0), YawTarget(true, 0)},
                      YawRuleCase{"AtToleranceHoldsHeading", DrivetrainKind::ForwardOnly,
                                  YawTarget(false, 0), Vec3f(0.5f, 0, 0), YawTarget(true, 0)},
                      YawRuleCase{"VerticalSpeedDoesNotCount", DrivetrainKind::ForwardOnly,
                                  YawTarget(false, 0), Vec3f(0, 0.4f, 3), YawTarget(true, 0)},
                      YawRuleCase{"FacesEast", DrivetrainKind::ForwardOnly, YawTarget(false, 0),
                                  Vec3f(0, 2, 0), YawTarget(false, 90)},
                      YawRuleCase{"FacesSouth", DrivetrainKind::ForwardOnly, YawTarget(false, 0),
                                  Vec3f(-1, 0, 0), YawTarget(false, 180)},
                      YawRuleCase{"OffsetWrapsPastHalfTurn", DrivetrainKind::ForwardOnly,
                                  YawTarget(false, 170), Vec3f(0, 2, 0), YawTarget(false, -100)}),
    [](const ::testing::TestParamInfo<YawRuleCase>& info) {
      // GoogleTest makes this part of the test's name, so the names in a table must be unique and
      // hold only letters, digits and underscores.
      return info.param.name;
    });

// `body` is (forward, right) and `world` is (north, east), the same horizontal velocity seen at a
// heading of `heading_deg`.
struct BodyTurnCase {
  const char* name;
  float heading_deg;
  Vec2f body;
  Vec2f world;
};

class BodyFrameTurn : public ::testing::TestWithParam<BodyTurnCase> {};

TEST_P(BodyFrameTurn, VelocityIsTurnedByTheStartHeading) {
  const BodyTurnCase& c = GetParam();
  // Both body-frame calls must turn x and y alike; they differ in the third value, a vertical
  // speed in one and a target altitude in the other.
  for (const bool with_z : {false, true}) {
    FakeMultirotorApi api;
    api.setGround(false);
    api.setYawDegrees(c.heading_deg);
    if (with_z) {
      ASSERT_TRUE(api.moveByVelocityZBodyFrame(c.body.x(), c.body.y(), -7, 0.02f,
                                               DrivetrainKind::FreeDirection, YawTarget()));
    } else {
      ASSERT_TRUE(api.moveByVelocityBodyFrame(c.body.x(), c.body.y(), 0.25f, 0.02f,
                                              DrivetrainKind::FreeDirection, YawTarget()));
    }
    const std::vector<FakeCommand> commands = api.commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].kind, with_z ? Kind::VelocityZ : Kind::Velocity);
    EXPECT_NEAR(commands[0].values[0], c.world.x(), 1e-6);
    EXPECT_NEAR(commands[0].values[1], c.world.y(), 1e-6);
    // Compared exactly, because a turn about the vertical axis must hand z on untouched.
    EXPECT_EQ(commands[0].values[2], with_z ? -7 : 0.25f);
  }
}

// A heading h turns (x, y) into (x cos h - y sin h, x sin h + y cos h). WestSideways has h = -90,
// so (1, 2) gives 0 + 2 = 2 and -1 + 0 = -1. It is the only row with a sideways part, and so the
// only one that would notice a wrong sign on the y terms.
INSTANTIATE_TEST_SUITE_P(Headings, BodyFrameTurn,
                         ::testing::Values(BodyTurnCase{"North", 0, Vec2f(1, 0), Vec2f(1, 0)},
                                           BodyTurnCase{"East", 90, Vec2f(1, 0), Vec2f(0, 1)},
                                           BodyTurnCase{"South", 180, Vec2f(1, 0), Vec2f(-1, 0)},
                                           BodyTurnCase{"WestSideways", -90, Vec2f(1, 2),
                                                        Vec2f(2, -1)},
                                           BodyTurnCase{"NorthEast", 45, Vec2f(1, 0),
                                                        Vec2f(std::sqrt(0.5f), std::sqrt(0.5f))}),
                         [](const ::testing::TestParamInfo<BodyTurnCase>& info) {
                           return info.param.name;
                         });

TEST(MoveByVelocityBodyFrame, TurnsOnceAtTheStartThenAppliesTheYawRule) {
  FakeMultirotorApi api;
  api.setGround(false);
  // At a heading of 90 the body velocity (2, 0) becomes (0, 2) in the world.
  api.setYawDegrees(90);
  // Turning while the command runs must not turn the velocity again.
  api.setCommandHook([&](const FakeCommand&) {
    // Has to be repeated after each command, because the absolute yaw sent with the command sets
    // the fake's heading back to 90.
    api.setYawDegrees(0);
  });
  ASSERT_TRUE(
      api.moveByVelocityBodyFrame(2, 0, 0, 0.1f, DrivetrainKind::ForwardOnly, YawTarget(false, 0)));
  // 0.1 s gives five commands, and the last four go out after the hook has set the heading to 0.
  // Had the velocity been turned afresh each period, those four would carry (2, 0).
  for (const FakeCommand& command : api.commands()) {
    EXPECT_NEAR(command.values[0], 0, 1e-6);
    EXPECT_NEAR(command.values[1], 2, 1e-6);
    EXPECT_FALSE(command.yaw.is_rate);
    // The yaw rule sees the turned velocity: (0, 2) points to 90, whereas the body velocity (2, 0)
    // would have given 0.
    EXPECT_NEAR(command.yaw.yaw_or_rate, 90, 1e-4);
  }
}

// `call` runs one moveBy member for 0.5 s with the same four values in every row, and `kind` is
// the raw command it must end in. The members have different names but the same shape, so one test
// body serves them all.
struct PassThroughCase {
  const char* name;
  std::function<bool(FakeMultirotorApi&)> call;
  Kind kind;
};

class MoveByPassThrough : public ::testing::TestWithParam<PassThroughCase> {};

TEST_P(MoveByPassThrough, SendsItsFourValuesInOrderEveryPeriod) {
  FakeMultirotorApi api;
  ASSERT_TRUE(GetParam().call(api));
  const std::vector<FakeCommand> commands = api.commands();
  // 0.5 s at 0.02 s per period.
  ASSERT_EQ(commands.size(), 25u);
  for (const FakeCommand& command : commands) {
    EXPECT_EQ(command.kind, GetParam().kind);
    // The four values all differ, so two swapped arguments would show. The match is exact, so a
    // clamp or a change of unit on the way would show as well.
    EXPECT_THAT(command.values, ElementsAre(0.1f, -0.2f, 0.3f, -4.0f));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Members, MoveByPassThrough,
    ::testing::Values(
        PassThroughCase{"MotorPWMs",
                        [](FakeMultirotorApi& api) {
                          return api.moveByMotorPWMs(0.1f, -0.2f, 0.3f, -4, 0.5f);
                        },
                        Kind::MotorPWMs},
        PassThroughCase{"RollPitchYawZ",
                        [](FakeMultirotorApi& api) {
                          return api.moveByRollPitchYawZ(0.1f, -0.2f, 0.3f, -4, 0.5f);
                        },
                        Kind::RollPitchYawZ},
        PassThroughCase{"RollPitchYawThrottle",
                        [](FakeMultirotorApi& api) {
                          return api.moveByRollPitchYawThrottle(0.1f, -0.2f, 0.3f, -4, 0.5f);
                        },
                        Kind::RollPitchYawThrottle},
        PassThroughCase{"RollPitchYawrateThrottle",
                        [](FakeMultirotorApi& api) {
                          return api.moveByRollPitchYawrateThrottle(0.1f, -0.2f, 0.3f, -4, 0.5f);
                        },
                        Kind::RollPitchYawrateThrottle},
        PassThroughCase{"RollPitchYawrateZ",
                        [](FakeMultirotorApi& api) {
                          return api.moveByRollPitchYawrateZ(0.1f, -0.2f, 0.3f, -4, 0.5f);
                        },
                        Kind::RollPitchYawrateZ},
        PassThroughCase{"AngleRatesZ",
                        [](FakeMultirotorApi& api) {
                          return api.moveByAngleRatesZ(0.1f, -0.2f, 0.3f, -4, 0.5f);
                        },
                        Kind::AngleRatesZ},
        PassThroughCase{"AngleRatesThrottle",
                        [](FakeMultirotorApi& api) {
                          // The raw command has a slightly different name from the public call
                          // here.
                          return api.moveByAngleRatesThrottle(0.1f, -0.2f, 0.3f, -4, 0.5f);
                        },
                        Kind::AngleRatesWithThrottle}),
    [](const ::testing::TestParamInfo<PassThroughCase>& info) {
      return info.param.name;
    });

// ---- Non-finite arguments ----

struct NonFiniteCase {
  // `message` is matched as a part of the exception text, so a row may stop before the "got ..."
  // ending. Rows that include it also pin how the bad value is printed.
  const char* name;
  std::function<void(FakeMultirotorApi&)> call;
  const char* message;
};

class NonFiniteArgument : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteArgument, IsRefusedBeforeAnythingIsSent) {
  FakeMultirotorApi api;
  EXPECT_THAT(
      [&] {
        GetParam().call(api);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr(GetParam().message)));
  // No command and no task event together show that the arguments are checked before onTaskStart
  // runs. A refused call never becomes a task, so there is nothing to end or undo.
  EXPECT_EQ(api.commandCount(), 0u);
  EXPECT_TRUE(api.taskEvents().empty());
}

const auto kFree = DrivetrainKind::FreeDirection;

// The rows spread NaN and both infinities over different argument positions, among them durations,
// timeouts, a margin and the yaw inside a YawTarget. Each expected text names the call and the
// argument, so a check that reports the wrong parameter fails too.
INSTANTIATE_TEST_SUITE_P(
    Commands, NonFiniteArgument,
    ::testing::Values(
        NonFiniteCase{"VelocityNaN",
                      [](FakeMultirotorApi& api) {
                        api.moveByVelocity(kNaN, 0, 0, 1, kFree, YawTarget());
                      },
                      "moveByVelocity: vx must be a finite number, got nan"},
        NonFiniteCase{"VelocityInfiniteDuration",
                      [](FakeMultirotorApi& api) {
                        api.moveByVelocity(1, 0, 0, kInf, kFree, YawTarget());
                      },
                      "moveByVelocity: duration must be a finite number, got inf"},
        NonFiniteCase{"VelocityYawNaN",
                      [](FakeMultirotorApi& api) {
                        api.moveByVelocity(1, 0, 0, 1, kFree, YawTarget(false, kNaN));
                      },
                      "moveByVelocity: yaw_or_rate must be a finite number, got nan"},
        NonFiniteCase{"VelocityZ",
                      [](FakeMultirotorApi& api) {
                        api.moveByVelocityZ(0, 0, -kInf, 1, kFree, YawTarget());
                      },
                      "moveByVelocityZ: z must be a finite number, got -inf"},
        NonFiniteCase{"BodyFrame",
                      [](FakeMultirotorApi& api) {
                        api.moveByVelocityBodyFrame(0, kNaN, 0, 1, kFree, YawTarget());
                      },
                      "moveByVelocityBodyFrame: vy must be a finite number"},
        NonFiniteCase{"BodyFrameZ",
                      [](FakeMultirotorApi& api) {
                        api.moveByVelocityZBodyFrame(0, 0, kNaN, 1, kFree, YawTarget());
                      },
                      "moveByVelocityZBodyFrame: z must be a finite number"},
        NonFiniteCase{"MotorPWMs",
                      [](FakeMultirotorApi& api) {
                        api.moveByMotorPWMs(0.5f, 0.5f, kNaN, 0.5f, 1);
                      },
                      "moveByMotorPWMs: front_left_pwm must be a finite number"},
        NonFiniteCase{"RollPitchYawZ",
                      [](FakeMultirotorApi& api) {
                        api.moveByRollPitchYawZ(kNaN, 0, 0, -1, 1);
                      },
                      "moveByRollPitchYawZ: roll must be a finite number"},
        NonFiniteCase{"RollPitchYawThrottle",
                      [](FakeMultirotorApi& api) {
                        api.moveByRollPitchYawThrottle(0, 0, 0, kInf, 1);
                      },
                      "moveByRollPitchYawThrottle: throttle must be a finite number"},
        NonFiniteCase{"RollPitchYawrateThrottle",
                      [](FakeMultirotorApi& api) {
                        api.moveByRollPitchYawrateThrottle(0, 0, kNaN, 0.5f, 1);
                      },
                      "moveByRollPitchYawrateThrottle: yaw_rate must be a finite number"},
        NonFiniteCase{"RollPitchYawrateZ",
                      [](FakeMultirotorApi& api) {
                        api.moveByRollPitchYawrateZ(0, kNaN, 0, -1, 1);
                      },
                      "moveByRollPitchYawrateZ: pitch must be a finite number"},
        NonFiniteCase{"AngleRatesZ",
                      [](FakeMultirotorApi& api) {
                        api.moveByAngleRatesZ(0, 0, 0, -1, kNaN);
                      },
                      "moveByAngleRatesZ: duration must be a finite number"},
        NonFiniteCase{"AngleRatesThrottle",
                      [](FakeMultirotorApi& api) {
                        api.moveByAngleRatesThrottle(0, kInf, 0, 0.5f, 1);
                      },
                      "moveByAngleRatesThrottle: pitch_rate must be a finite number"},
        NonFiniteCase{"RotateToYaw",
                      [](FakeMultirotorApi& api) {
                        api.rotateToYaw(kNaN, 5, 5);
                      },
                      "rotateToYaw: yaw must be a finite number"},
        NonFiniteCase{"RotateToYawMargin",
                      [](FakeMultirotorApi& api) {
                        api.rotateToYaw(90, 5, kNaN);
                      },
                      "rotateToYaw: margin must be a finite number"},
        NonFiniteCase{"RotateByYawRate",
                      [](FakeMultirotorApi& api) {
                        api.rotateByYawRate(kInf, 1);
                      },
                      "rotateByYawRate: yaw_rate must be a finite number"},
        NonFiniteCase{"Takeoff",
                      [](FakeMultirotorApi& api) {
                        api.takeoff(kNaN);
                      },
                      "takeoff: timeout_sec must be a finite number"},
        NonFiniteCase{"Land",
                      [](FakeMultirotorApi& api) {
                        api.land(kInf);
                      },
                      "land: timeout_sec must be a finite number"},
        NonFiniteCase{"GoHome",
                      [](FakeMultirotorApi& api) {
                        api.goHome(kNaN);
                      },
                      "goHome: timeout_sec must be a finite number"}),
    [](const ::testing::TestParamInfo<NonFiniteCase>& info) {
      return info.param.name;
    });

TEST(NonFiniteArgument, RefusalLeavesTheRunningCommandAlone) {
  FakeMultirotorApi api;
  // Atomic because the other thread sets it while the commanding thread polls it in the hook.
  std::atomic<bool> refused{false};
  std::thread other;
  api.setCommandHook([&](const FakeCommand&) {
    // The count is 3 after one command only, so the thread is started once. Assigning to a
    // std::thread that is still joinable would terminate the program.
    if (api.commandCount() == 3) {
      other = std::thread([&] {
        try {
          api.moveByVelocity(kNaN, 0, 0, 1, kFree, YawTarget());
        } catch (const std::invalid_argument&) {
          refused = true;
        }
      });
      // Holds the running command inside its hook until the other call has been refused or has
      // asked for a cancel. Without the second condition, a call that cancels first and then waits
      // for the running command to finish would keep both threads stuck until spinUntil gives up.
      ASSERT_TRUE(testing::spinUntil([&] {
        return refused.load() || api.cancelRequested();
      }));
    }
  });
  // True, together with the full 0.5 / 0.02 = 25 commands below, shows that the refused call
  // neither cancelled nor shortened this one.
  EXPECT_TRUE(api.moveByVelocity(1, 0, 0, 0.5f, kFree, YawTarget()));
  // Joined before the result is read, and before the locals that the thread refers to go out of
  // scope.
  other.join();
  EXPECT_TRUE(refused.load());
  EXPECT_EQ(api.commandCount(), 25u);
}

// ---- Landing ----

TEST(Land, OnTheGroundCompletesAtTheEleventhCheck) {
  FakeMultirotorApi api;
  EXPECT_TRUE(api.land(5));
  // A check reads the kinematics once, so the read count is the number of checks. On the ground
  // the fake turns the commanded descent into a vertical speed of 0, and that is why the vehicle
  // looks still although it is told to sink.
  EXPECT_EQ(api.kinematicsReads(), 11u);
  // Each of the ten unsettled checks sends the descent twice, the settling one once.
  const std::vector<FakeCommand> commands = api.commands();
  ASSERT_EQ(commands.size(), 21u);
  for (const FakeCommand& command : commands) {
    EXPECT_EQ(command.kind, Kind::Velocity);
    // Positive z is down, so this is a descent at 0.2 m/s with no sideways motion.
    EXPECT_THAT(command.values, ElementsAre(0, 0, 0.2f, 0));
    EXPECT_TRUE(command.yaw.is_rate);
    EXPECT_EQ(command.yaw.yaw_or_rate, 0);
  }
}

TEST(Land, DescentRestartsTheSettleCount) {
  FakeMultirotorApi api;
  // 0.2 m above the ground: five periods of descent at 0.2 m/s, then eleven still checks.
  BodyKinematics start;
  // z points down, so a negative value is above the ground.
  start.position = Vec3f(0, 0, -0.2f);
  api.setKinematics(start);
  EXPECT_TRUE(api.land(5));
  // The fake sets a position that has passed z = 0 back to 0, so the descent ends on the ground
  // and not below it.
  EXPECT_NEAR(api.getPosition().z(), 0, 1e-6);
  // Eleven reads are enough for a vehicle that is at rest from the start, as in the test above.
  // More than that means the checks made during the descent did not count towards settling.
  EXPECT_GT(api.kinematicsReads(), 11u);
}

TEST(Land, AClimbingVehicleHasNotLanded) {
  // A firmware still climbing at these speeds, as after a move upward, whatever it is told.
  for (float climb : {-1.3f, -0.06f}) {
    FakeMultirotorApi api;
    api.setGround(false);
    BodyKinematics high;
    high.position = Vec3f(0, 0, -1.75f);
    api.setKinematics(high);
    // Runs after the command's own period, so it replaces the 0.2 m/s descent that the command had
    // set, and the next check sees the climb. Reading the kinematics first keeps the rest of the
    // state and changes just the linear velocity.
    api.setCommandHook([&](const FakeCommand&) {
      BodyKinematics climbing = api.getKinematicsEstimated();
      climbing.linear_velocity = Vec3f(0, 0, climb);
      api.setKinematics(climbing);
    });
    // Upward speed is negative, so a check that only asks whether the vehicle is sinking slowly
    // enough would accept both values. Even the slow climb of 0.06 m/s must keep land from
    // succeeding until its one second is up.
    EXPECT_FALSE(api.land(1)) << climb;
  }
}

TEST(Land, TimesOutWhileStillDescending) {
  FakeMultirotorApi api;
  // With no ground the commanded 0.2 m/s descent goes on, so the vehicle never looks still and the
  // timeout has to end the call.
  api.setGround(false);
  EXPECT_FALSE(api.land(0.5f));
}

// ---- Take-off, home and hover go through the path follower ----

// Records the path-follower calls instead of flying them.
class PathRecordingFake : public FakeMultirotorApi {
 public:
  struct Call {
    std::string operation;
    // The numeric arguments in the order of the recorded call; drivetrain and yaw have fields of
    // their own.
    std::vector<float> values;
    DrivetrainKind drivetrain;
    YawTarget yaw;
  };
  // Has no lock, unlike the records of the base class, so the calls must come from the thread that
  // reads them.
  std::vector<Call> calls;

  bool moveToPosition(float x, float y, float z, float velocity, float timeout_sec,
                      DrivetrainKind drivetrain, const YawTarget& yaw, float lookahead,
                      float adaptive_lookahead) override {
    calls.push_back({"moveToPosition",
                     {x, y, z, velocity, timeout_sec, lookahead, adaptive_lookahead},
                     drivetrain,
                     yaw});
    // True here and false in moveToZ, so that a test can tell whether the caller passes the path
    // follower's result on.
    return true;
  }
  bool moveToZ(float z, float velocity, float timeout_sec, const YawTarget& yaw, float lookahead,
               float adaptive_lookahead) override {
    // moveToZ takes no drivetrain, so FreeDirection merely fills the field.
    calls.push_back({"moveToZ",
                     {z, velocity, timeout_sec, lookahead, adaptive_lookahead},
                     DrivetrainKind::FreeDirection,
                     yaw});
    return false;
  }
};

TEST(Takeoff, ClimbsByTheTakeoffHeightFromWhereItStands) {
  PathRecordingFake api;
  api.setKinematics(movingAt(Vec3f(0.05f, 0, 0)));  // at the still speed: proceeds
  api.setTakeoffHeight(-2.5f);
  EXPECT_TRUE(api.takeoff(12));
  ASSERT_EQ(api.calls.size(), 1u);
  EXPECT_EQ(api.calls[0].operation, "moveToPosition");
  // The target keeps x and y and adds the height to the present altitude: -4 + -2.5 = -6.5, which
  // is higher because z points down. Then come the speed of 0.5 m/s, the caller's timeout, and the
  // two lookahead arguments.
  EXPECT_THAT(api.calls[0].values, ElementsAre(1, 2, -6.5f, 0.5f, 12, -1, 1));
  EXPECT_EQ(api.calls[0].drivetrain, DrivetrainKind::FreeDirection);
  EXPECT_TRUE(api.calls[0].yaw.is_rate);
  EXPECT_EQ(api.calls[0].yaw.yaw_or_rate, 0);
}

TEST(Takeoff, RefusesWhileMoving) {
  PathRecordingFake api;
  // Just above the 0.05 m/s that the test before lets through, and along y, so sideways motion
  // counts as moving.
  api.setKinematics(movingAt(Vec3f(0, 0.06f, 0)));
  EXPECT_THAT(
      [&] {
        api.takeoff(10);
      },
      ThrowsMessage<VehicleApiBase::VehicleMoveException>(
          "Cannot perform takeoff because vehicle is already moving with velocity 0.060000 m/s"));
  // The refusal comes before the path follower is called, so nothing has been flown when the
  // exception leaves takeoff.
  EXPECT_TRUE(api.calls.empty());
  EXPECT_EQ(api.commandCount(), 0u);
}

TEST(GoHome, FliesToTheLocalOrigin) {
  PathRecordingFake api;
  // At this speed takeoff would refuse; goHome must accept a vehicle on the move.
  api.setKinematics(movingAt(Vec3f(3, 0, 0)));
  EXPECT_TRUE(api.goHome(30));
  ASSERT_EQ(api.calls.size(), 1u);
  // The target is (0, 0, 0) in local coordinates, whatever the present position, and not a point
  // worked out from the geographic home.
  EXPECT_THAT(api.calls[0].values, ElementsAre(0, 0, 0, 0.5f, 30, -1, 1));
  EXPECT_EQ(api.calls[0].drivetrain, DrivetrainKind::FreeDirection);
}

TEST(Hover, HoldsTheCurrentAltitudeWithAOneMetreLookahead) {
  PathRecordingFake api;
  api.setKinematics(movingAt(Vec3f::Zero()));
  // False is what the recorded moveToZ returns, so hover hands that result on.
  EXPECT_FALSE(api.hover());
  ASSERT_EQ(api.calls.size(), 1u);
  EXPECT_EQ(api.calls[0].operation, "moveToZ");
  // The present altitude, 0.5 m/s, and the largest float as timeout, which leaves the hold with no
  // practical time limit. The last two are the lookahead and the adaptive lookahead, the latter
  // switched to 0 where takeoff and goHome pass 1.
  EXPECT_THAT(api.calls[0].values,
              ElementsAre(-4, 0.5f, std::numeric_limits<float>::max(), 1.0f, 0.0f));
  EXPECT_EQ(api.commandCount(), 0u);
  // The recording moveToZ opens no task, so this single pair comes from hover itself.
  EXPECT_THAT(api.taskEvents(), ElementsAre("start", "end"));
}

// ---- Turning ----

TEST(RotateToYaw, AimsAtTheWrappedYawWithoutWrappingTheDifference) {
  FakeMultirotorApi api;
  // Must come before setYawDegrees, because it replaces the whole state, orientation included.
  api.setKinematics(movingAt(Vec3f::Zero()));
  api.setYawDegrees(175);  // 15 degrees from -170 across the wrap, yet not within the margin
  // 190 wraps to -170. The plain difference from 175 is 345 degrees, far outside the margin of 20,
  // so a turn is commanded even though the short way round is 15.
  EXPECT_TRUE(api.rotateToYaw(190, 5, 20));

  const std::vector<FakeCommand> commands = api.commands();
  // The fake takes an absolute yaw at once, so after the first command the heading is on target
  // and the second command only has to stop the turn.
  ASSERT_EQ(commands.size(), 2u);
  for (const FakeCommand& command : commands) {
    EXPECT_EQ(command.kind, Kind::Position);
    EXPECT_THAT(command.values, ElementsAre(1, 2, -4, 0));
  }
  EXPECT_FALSE(commands[0].yaw.is_rate);
  EXPECT_FLOAT_EQ(commands[0].yaw.yaw_or_rate, -170);
  // On target the turn is stopped with a zero rate.
  EXPECT_TRUE(commands[1].yaw.is_rate);
  EXPECT_EQ(commands[1].yaw.yaw_or_rate, 0);
}

TEST(RotateToYaw, WaitsForTheTurnToStop) {
  FakeMultirotorApi api;
  api.setYawDegrees(30);
  // A firmware whose turn dies down over three periods.
  int spinning_periods = 3;
  api.setCommandHook([&](const FakeCommand& command) {
    // The rate test comes first, so only commands that try to stop the turn use up a spinning
    // period.
    if (command.yaw.is_rate && spinning_periods-- > 0) {
      BodyKinematics kinematics = api.getKinematicsEstimated();
      // Set after the command's period has passed. The next zero-rate command clears it before the
      // clock moves, so the heading stays at 30 and only the remaining spin can delay success.
      kinematics.angular_velocity.z() = 0.02f;
      api.setKinematics(kinematics);
    }
  });
  EXPECT_TRUE(api.rotateToYaw(30, 5, 1));
  // The first three commands are each followed by a turn of 0.02 rad/s; after the fourth the rate
  // stays 0 and the call can finish. Being on target is not enough by itself.
  EXPECT_EQ(api.commandCount(), 4u);
}

TEST(RotateToYaw, TimesOutWhenTheTargetIsNeverReached) {
  FakeMultirotorApi api;
  api.setCommandHook([&](const FakeCommand&) {
    // Undoes the yaw that the fake has just taken on, which would otherwise put it on target after
    // one command.
    api.setYawDegrees(0);  // a vehicle that cannot turn
  });
  EXPECT_FALSE(api.rotateToYaw(90, 0.5f, 5));
  // One command per period until the timeout: 0.5 / 0.02 = 25.
  EXPECT_EQ(api.commandCount(), 25u);
}

TEST(RotateByYawRate, TurnsInPlaceForTheDuration) {
  FakeMultirotorApi api;
  api.setKinematics(movingAt(Vec3f::Zero()));
  EXPECT_TRUE(api.rotateByYawRate(45, 0.5f));
  const std::vector<FakeCommand> commands = api.commands();
  ASSERT_EQ(commands.size(), 25u);
  for (const FakeCommand& command : commands) {
    EXPECT_EQ(command.kind, Kind::Position);
    // The position held is the one at the start, sent again each period so that the vehicle turns
    // without drifting.
    EXPECT_THAT(command.values, ElementsAre(1, 2, -4, 0));
    EXPECT_TRUE(command.yaw.is_rate);
    EXPECT_EQ(command.yaw.yaw_or_rate, 45);
  }
  // 45 degrees per second for 0.5 s. The rate travels in degrees, and the fake turns it into
  // radians when it applies the command.
  EXPECT_NEAR(yawDegrees(api.getOrientation()), 22.5f, 1e-3);
}

TEST(RotateByYawRate, CancelledReturnsFalse) {
  FakeMultirotorApi api;
  api.setCommandHook([&](const FakeCommand&) {
    api.cancelLastTask();
  });
  EXPECT_FALSE(api.rotateByYawRate(45, 1));
  // The cancel arrives during the first command's hook, so the loop must stop before it sends a
  // second one.
  EXPECT_EQ(api.commandCount(), 1u);
}

// ---- The fake itself ----

TEST(FakeVehicle, ALoopThatStopsCommandingFailsAtTheSimulatedDeadlineInsteadOfHanging) {
  // The macro passes only if the block yields exactly one non-fatal failure and its text contains
  // the given string. The EXPECT_FALSE inside must therefore hold, as a second failure would break
  // the count: the wait has to end, and end incomplete.
  EXPECT_NONFATAL_FAILURE(
      {
        FakeMultirotorApi api;
        // Waits on a clock that only a command would step.
        EXPECT_FALSE(api.waitUntilTrue(
                            [] {
                              // Never true, and the timeout of a million simulated seconds is
                              // there so that the clock's own deadline is what ends the wait.
                              return false;
                            },
                            1e6f)
                         .isComplete());
      },
      "simulated-time deadline");
}

}  // namespace
}  // namespace qalt
