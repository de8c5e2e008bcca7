/*
 * Flies a simulated point-mass vehicle through moveByManual and estimateRCTrims and checks what
 * reaches the vehicle and the log. A test installs a stick source, makes the call, then reads back
 * the recorded commands or captured messages. Time is simulated: sending a command passes one
 * control period, so a source whose records lead to no command has to advance the clock itself.
 * The trims that estimateRCTrims finds stay in the vehicle object and affect later manual flight,
 * so the order of calls within a test matters.
 */
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "corelib/control/safety_eval.h"
#include "corelib/control/tests/point_mass_multirotor.h"
#include "corelib/physics/tests/capturing_logger.h"

namespace qalt {
namespace {

using testing::CapturingLogger;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::PointMassCommand;
using testing::PointMassMultirotor;
using ::testing::StartsWith;

// Simulated timestamps count nanoseconds, so ages in these tests are written as multiples of this.
constexpr TimePointNs kMillisecond = 1000000ull;

// Builds a valid record and leaves its timestamp at the default, so the age check does not apply
// unless a test stamps the record afterwards. The argument order is pitch, roll, throttle, yaw.
RCData sticks(float pitch, float roll, float throttle, float yaw) {
  RCData rc;
  rc.pitch = pitch;
  rc.roll = roll;
  rc.throttle = throttle;
  rc.yaw = yaw;
  rc.is_valid = true;
  return rc;
}

// Unstamped records are always fresh.
void feed(PointMassMultirotor& api, const RCData& rc) {
  // The record is captured by copy because the source is called long after this function returns,
  // when a temporary passed as rc is already gone.
  api.setRcSource([rc] {
    return rc;
  });
}

// A duration of zero or less counts as finished at once: the result is true, not a failure,
// although the stick is deflected.
TEST(MoveByManual, ZeroDurationReturnsTrueAndSendsNothing) {
  PointMassMultirotor api;
  feed(api, sticks(5000, 0, 0, 0));
  EXPECT_TRUE(api.moveByManual(2, 4, 3, 0, DrivetrainKind::FreeDirection, YawTarget()));
  EXPECT_TRUE(api.moveByManual(2, 4, 3, -1, DrivetrainKind::FreeDirection, YawTarget()));
  EXPECT_THAT(api.commands(), IsEmpty());
}

// Pairs a start heading with the world velocity that the same pitch deflection must give there.
struct HeadingCase {
  const char* name;
  float yaw_deg;
  Vec3f velocity;
};

class MoveByManualHeading : public ::testing::TestWithParam<HeadingCase> {};

// Pitch stick 5000 with vx_max 2 and vy_max 4; every period of the 0.5 s sends the same mapped
// command.
TEST_P(MoveByManualHeading, SendsTheMappedVelocityEveryPeriod) {
  const HeadingCase& c = GetParam();
  PointMassMultirotor api;
  api.place(Vec3f(0, 0, -10), c.yaw_deg);
  feed(api, sticks(5000, 0, 0, 0));
  EXPECT_TRUE(api.moveByManual(2, 4, 3, 0.5f, DrivetrainKind::FreeDirection, YawTarget()));
  const std::vector<PointMassCommand> commands = api.commands();
  // The control period is 20 ms, so 0.5 s holds 25 commands.
  ASSERT_EQ(commands.size(), 25u);
  for (const PointMassCommand& command : commands) {
    EXPECT_EQ(command.kind, PointMassCommand::Kind::VelocityZ);
    // Pitch is scaled by vy_max: 5000 / 10000 * 4 = 2. Scaling by vx_max would give 1, which is
    // why the two limits differ.
    EXPECT_NEAR(command.values.x(), c.velocity.x(), 1e-5);
    EXPECT_NEAR(command.values.y(), c.velocity.y(), 1e-5);
    // With the throttle centred the commanded altitude stays at the placed -10.
    EXPECT_FLOAT_EQ(command.values.z(), -10);
    // The default YawTarget is a rate of zero, and a centred yaw stick adds nothing to it.
    EXPECT_TRUE(command.yaw.is_rate);
    EXPECT_EQ(command.yaw.yaw_or_rate, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(MoveByManual, MoveByManualHeading,
                         ::testing::Values(HeadingCase{"facing_north", 0, Vec3f(2, 0, 0)},
                                           HeadingCase{"facing_east", 90, Vec3f(0, -2, 0)}),
                         [](const ::testing::TestParamInfo<HeadingCase>& info) {
                           // GoogleTest builds the test name from this, so the names must be
                           // unique and hold only letters, digits and underscores.
                           return info.param.name;
                         });

// The sticks are turned into a world velocity with the orientation from the start of the call. If
// the current orientation were used, the velocity would swing round as the vehicle yaws.
TEST(MoveByManual, VelocityKeepsTheStartHeadingWhileTheYawStickTurns) {
  PointMassMultirotor api;
  api.place(Vec3f(0, 0, -10));
  feed(api, sticks(5000, 0, 0, 5000));
  EXPECT_TRUE(api.moveByManual(2, 4, 3, 1, DrivetrainKind::FreeDirection, YawTarget(true, 10)));
  const std::vector<PointMassCommand> commands = api.commands();
  ASSERT_EQ(commands.size(), 50u);
  // Guards the checks below: had the vehicle not turned, a constant velocity would prove nothing.
  // The bound is loose, since 60 deg/s for 1 s turns it well past 30 degrees.
  EXPECT_GT(std::abs(yawDegrees(api.getKinematicsEstimated().orientation)), 30)
      << "the vehicle turned at 60 deg/s";
  for (const PointMassCommand& command : commands) {
    EXPECT_NEAR(command.values.x(), 2, 1e-5);
    EXPECT_NEAR(command.values.y(), 0, 1e-5);
    EXPECT_TRUE(command.yaw.is_rate);
    // Half yaw stick adds 50 deg/s to the 10 passed in, giving 60.
    EXPECT_FLOAT_EQ(command.yaw.yaw_or_rate, 60);
  }
}

TEST(MoveByManual, FullThrottleOffsetsTheAltitudeByTheSpan) {
  PointMassMultirotor api;
  api.place(Vec3f(0, 0, -10));
  feed(api, sticks(0, 0, 10000, 0));
  // One control period gives exactly one command, computed while the vehicle is still at the
  // placed altitude.
  EXPECT_TRUE(api.moveByManual(2, 4, 3, 0.02f, DrivetrainKind::FreeDirection, YawTarget()));
  const std::vector<PointMassCommand> commands = api.commands();
  ASSERT_EQ(commands.size(), 1u);
  // Full throttle adds the whole span of 3 to the current z: -10 + 3 = -7.
  EXPECT_FLOAT_EQ(commands[0].values.z(), -7);
}

TEST(MoveByManual, ForwardOnlyFacesTheStickDirection) {
  struct Case {
    RCData rc;
    YawTarget expected;
  };
  // (2, 0) is faster than the 0.5 tolerance: face north plus the 30 degree offset; (0.2, 0) is
  // not: hold the heading.
  for (const Case& c : {Case{sticks(5000, 0, 0, 0), YawTarget(false, 30)},
                        Case{sticks(500, 0, 0, 0), YawTarget(true, 0)}}) {
    // A new vehicle for each case keeps the command list down to the one command under test.
    PointMassMultirotor api;
    feed(api, c.rc);
    EXPECT_TRUE(
        api.moveByManual(2, 4, 3, 0.02f, DrivetrainKind::ForwardOnly, YawTarget(false, 30)));
    const std::vector<PointMassCommand> commands = api.commands();
    ASSERT_EQ(commands.size(), 1u);
    // The kind has to be compared as well as the number, because a rate of 0 holds the heading
    // while an angle of 0 would turn the vehicle north.
    EXPECT_EQ(commands[0].yaw.is_rate, c.expected.is_rate);
    EXPECT_FLOAT_EQ(commands[0].yaw.yaw_or_rate, c.expected.yaw_or_rate);
  }
}

// Unusable records are skipped rather than treated as an error: the call runs its full duration
// and returns true. An invalid record is reported with the same age message as a stale one.
TEST(MoveByManual, StaleOrInvalidRecordsAreLoggedAndNothingIsSent) {
  for (bool valid : {true, false}) {
    PointMassMultirotor api;
    // 0.2 s old when read; the source passes the period itself since nothing is commanded.
    api.setRcSource([&api, valid] {
      // Advancing before the record is stamped keeps its age at exactly 0.2 s when it is checked.
      api.advance(PointMassMultirotor::kControlPeriod);
      RCData rc = sticks(5000, 0, 0, 0);
      rc.is_valid = valid;
      rc.timestamp = api.now() - 200 * kMillisecond;
      return rc;
    });
    CapturingLogger log;
    EXPECT_TRUE(api.moveByManual(2, 4, 3, 0.5f, DrivetrainKind::FreeDirection, YawTarget()));
    EXPECT_THAT(api.commands(), IsEmpty());
    // One message for each of the 25 periods in 0.5 s; the age is printed in seconds.
    EXPECT_EQ(log.count("RCData had too old timestamp: 0.200000"), 25) << "valid " << valid;
  }
}

TEST(MoveByManual, RecordJustInsideTheAgeLimitIsUsed) {
  PointMassMultirotor api;
  // This source need not advance the clock, because each accepted record leads to a command and
  // that passes the period.
  api.setRcSource([&api] {
    RCData rc = sticks(5000, 0, 0, 0);
    // Exactly 0.1 s old, which still counts as fresh. A refusal would send nothing and leave fewer
    // than 25 commands.
    rc.timestamp = api.now() - 100 * kMillisecond;
    return rc;
  });
  EXPECT_TRUE(api.moveByManual(2, 4, 3, 0.5f, DrivetrainKind::FreeDirection, YawTarget()));
  EXPECT_EQ(api.commands().size(), 25u);
}

// Cancelling from inside the third command lets that command stand and prevents a fourth.
// Uncancelled, 5 s would give 250 commands and a result of true.
TEST(MoveByManual, CancelEndsItWithFalse) {
  PointMassMultirotor api;
  feed(api, sticks(5000, 0, 0, 0));
  int count = 0;
  api.setCommandHook([&](const PointMassCommand&) {
    if (++count == 3) {
      api.cancelLastTask();
    }
  });
  EXPECT_FALSE(api.moveByManual(2, 4, 3, 5, DrivetrainKind::FreeDirection, YawTarget()));
  EXPECT_EQ(api.commands().size(), 3u);
}

// A fence that refuses every move.
class ClosedFence : public SafetyFence {
 public:
  // Boundaries are ignored, so no setting can open this fence.
  void setBoundary(const Vec3f&, float, float, float) override {}
  // The answer goes out through the two reference parameters, so both have to be written on each
  // call.
  void checkFence(const Vec3f&, const Vec3f&, bool& in_fence, bool& allowed) const override {
    in_fence = false;
    allowed = false;
  }
  // This text turns up in the violation message, which lets the test below tell that this fence
  // caused the refusal.
  std::string toString() const override { return "closed"; }
};

TEST(MoveByManual, SafetyRefusalIsLoggedAndFlightGoesOn) {
  PointMassMultirotor api;
  // The ring is fresh and has no blind spots, so it reports no near obstacle and the refusal comes
  // from the fence.
  api.attachSafetyEval(std::make_shared<SafetyEval>(SafetyEvalParams{},
                                                    std::make_shared<ClosedFence>(),
                                                    std::make_shared<ObstacleRing>(8, false)));
  feed(api, sticks(5000, 0, 0, 0));
  CapturingLogger log;
  EXPECT_TRUE(api.moveByManual(2, 4, 3, 0.5f, DrivetrainKind::FreeDirection, YawTarget()));
  // Each period the safety reaction stops the vehicle instead of sending the stick command.
  const std::vector<PointMassCommand> commands = api.commands();
  ASSERT_EQ(commands.size(), 25u);
  for (const PointMassCommand& command : commands) {
    // Manual flight sends VelocityZ commands, so the kind shows that these come from the safety
    // reaction.
    EXPECT_EQ(command.kind, PointMassCommand::Kind::Velocity);
    EXPECT_EQ(command.values, Vec3f::Zero());
  }
  int violations = 0;
  for (const auto& entry : log.messages()) {
    // Other messages may be logged too, so only those at level -1 that start with the violation
    // text are counted; rfind with position 0 tests just the prefix.
    if (entry.first == -1 && entry.second.rfind("Safety violation: Destination [", 0) == 0) {
      EXPECT_THAT(entry.second, HasSubstr("in geofence=[closed]"));
      ++violations;
    }
  }
  // The refusal is logged anew in each period and does not end the call, which still returns true.
  EXPECT_EQ(violations, 25);
}

TEST(MoveByManual, ASourceThatPassesNoTimeFailsAtTheSimulatedDeadlineInsteadOfHanging) {
  // Simulated time stands still here, so the 1e6 s duration could never run out. The macro passes
  // only if the statement raises exactly one non-fatal failure containing the given text, so the
  // expected deadline failure does not fail this test.
  EXPECT_NONFATAL_FAILURE(
      {
        PointMassMultirotor api;
        // Stale records send nothing, and this source does not pass the period itself.
        api.setRcSource([&api] {
          RCData rc = sticks(5000, 0, 0, 0);
          rc.timestamp = api.now() - 200 * kMillisecond;
          return rc;
        });
        CapturingLogger quiet;
        api.moveByManual(2, 4, 3, 1e6f, DrivetrainKind::FreeDirection, YawTarget());
      },
      "simulated-time deadline");
}

// ---- Trims ----

TEST(EstimateRCTrims, AveragesASecondOfSticksAndManualFlightSubtractsThem) {
  PointMassMultirotor api;
  api.setRcSource([&api] {
    // Estimating sends no commands, so the source has to pass the time or the one-second estimate
    // would not end.
    api.advance(PointMassMultirotor::kControlPeriod);
    return sticks(40, -20, 10, 0);
  });
  const RCData trims = api.estimateRCTrims(1, 10, 100);
  EXPECT_TRUE(trims.is_valid);
  EXPECT_FLOAT_EQ(trims.pitch, 40);
  EXPECT_FLOAT_EQ(trims.roll, -20);
  EXPECT_FLOAT_EQ(trims.throttle, 10);

  api.place(Vec3f(0, 0, -10));
  // The estimated trims cancel out of each stick: pitch 5040 - 40 = 5000, which maps to 2, while
  // roll and throttle come to 0. The estimate must therefore run before this flight.
  feed(api, sticks(5040, -20, 10, 0));
  EXPECT_TRUE(api.moveByManual(2, 4, 3, 0.02f, DrivetrainKind::FreeDirection, YawTarget()));
  const std::vector<PointMassCommand> commands = api.commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_NEAR(commands[0].values.x(), 2, 1e-5);
  EXPECT_NEAR(commands[0].values.y(), 0, 1e-5);
  EXPECT_FLOAT_EQ(commands[0].values.z(), -10);
}

TEST(EstimateRCTrims, TrimsBeyondTheLimitAreIgnoredByManualFlight) {
  PointMassMultirotor api;
  api.setRcSource([&api] {
    api.advance(PointMassMultirotor::kControlPeriod);
    return sticks(150, 0, 0, 0);
  });
  CapturingLogger log;
  // The average of 150 exceeds the largest allowed trim of 100, so the result is marked invalid.
  EXPECT_FALSE(api.estimateRCTrims(1, 10, 100).is_valid);
  EXPECT_THAT(log.messages(), Contains(Pair(-1, StartsWith("RC trims does not seem to be valid: "
                                                           "RCData[pitch=150.000000"))));
  feed(api, sticks(5150, 0, 0, 0));
  EXPECT_TRUE(api.moveByManual(2, 4, 3, 0.02f, DrivetrainKind::FreeDirection, YawTarget()));
  ASSERT_EQ(api.commands().size(), 1u);
  // Unused trims leave 5150 * 4 / 10000 = 2.06; subtracting 150 would have given 2.
  EXPECT_NEAR(api.commands()[0].values.x(), 5150 * 4 / 10000.0f, 1e-5) << "raw sticks";
}

// An estimate needs at least 10 valid readings here. The first part reads for the full second but
// counts none; the second is cut off at five.
TEST(EstimateRCTrims, InvalidReadingsOrACancelLeaveTooFewReadings) {
  PointMassMultirotor api;
  int reads = 0;
  api.setRcSource([&] {
    api.advance(PointMassMultirotor::kControlPeriod);
    ++reads;
    RCData rc = sticks(1, 1, 1, 1);
    rc.is_valid = false;
    return rc;
  });
  CapturingLogger log;
  const RCData none = api.estimateRCTrims(1, 10, 100);
  EXPECT_FALSE(none.is_valid);
  // With nothing counted there is no average, so the fields are NaN rather than a zero that could
  // pass for a real trim.
  EXPECT_TRUE(std::isnan(none.pitch));
  // 1 s at 20 ms a reading; invalid readings use up the duration like valid ones.
  EXPECT_EQ(reads, 50);
  EXPECT_EQ(log.count("Cannot compute RC trim because too few readings received"), 1);

  // A cancel during the estimate ends it after the reading in progress.
  reads = 0;
  api.setRcSource([&] {
    api.advance(PointMassMultirotor::kControlPeriod);
    if (++reads == 5) {
      api.cancelLastTask();
    }
    return sticks(1, 1, 1, 1);
  });
  const RCData cut_short = api.estimateRCTrims(1, 10, 100);
  EXPECT_EQ(reads, 5);
  EXPECT_FALSE(cut_short.is_valid);
  // The average of the readings taken is still filled in, so a caller must test is_valid and not
  // judge by the numbers.
  EXPECT_FLOAT_EQ(cut_short.pitch, 1);
}

// NaN and infinity are refused by an exception that names the method and the parameter. The second
// half checks the same rule for moveByManual.
TEST(EstimateRCTrims, RefusesNonFiniteArguments) {
  PointMassMultirotor api;
  EXPECT_THAT(
      [&] {
        api.estimateRCTrims(NAN, 10, 100);
      },
      ::testing::ThrowsMessage<std::invalid_argument>(
          "estimateRCTrims: trimduration must be a finite number, got nan"));
  EXPECT_THAT(
      [&] {
        api.moveByManual(2, INFINITY, 3, 1, DrivetrainKind::FreeDirection, YawTarget());
      },
      ::testing::ThrowsMessage<std::invalid_argument>(
          "moveByManual: vy_max must be a finite number, got inf"));
}

}  // namespace
}  // namespace qalt
