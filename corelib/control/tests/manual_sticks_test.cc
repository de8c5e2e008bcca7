/*
 * Checks the arithmetic behind manual flight without a vehicle or a running clock. mapManualSticks
 * takes a stick record, trims, limits and a start orientation and gives a world velocity, an
 * altitude and a yaw target. isRcDataUsable decides whether a record may be used at a given time.
 * RcTrimEstimator gathers readings through add, and finish then averages them, judges the result
 * against a minimum count and a largest trim, and logs it.
 */
#include "corelib/control/manual_sticks.h"

#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/rotations.h"
#include "corelib/physics/tests/capturing_logger.h"

namespace qalt {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

constexpr float kPi = 3.1415927f;
constexpr TimePointNs kSecond = 1000000000ull;

// Stick values run from -10000 to 10000 in these tests, and the record is marked valid but left
// unstamped.
RCData sticks(float pitch, float roll, float throttle, float yaw) {
  RCData rc;
  rc.pitch = pitch;
  rc.roll = roll;
  rc.throttle = throttle;
  rc.yaw = yaw;
  rc.is_valid = true;
  return rc;
}

// One stick position and heading with the velocity expected from them; the name becomes part of
// the test name.
struct StickCase {
  const char* name;
  RCData rc;
  float yaw_deg;  // start orientation, level
  Vec3f velocity;
};

class StickMapping : public ::testing::TestWithParam<StickCase> {};

// vx_max 2 and vy_max 4: the pitch stick is scaled by vy_max and the roll stick by vx_max.
TEST_P(StickMapping, TurnsSticksIntoAWorldVelocity) {
  const StickCase& c = GetParam();
  // The yaw goes in last and in radians; the two zeros keep the vehicle level.
  const Quatf start = toQuaternion(0, 0, c.yaw_deg * kPi / 180);
  const ManualCommand command = mapManualSticks(c.rc, RCData(), 2, 4, 3, start, -10, YawTarget());
  // isApprox is relative to the size of the vectors, so it would reject even a tiny residue
  // against the zero velocity of the centred case. The absolute comparison covers that case.
  EXPECT_TRUE(command.velocity.isApprox(c.velocity, 1e-5f) ||
              (command.velocity - c.velocity).norm() < 1e-6f)
      << command.velocity.transpose();
  EXPECT_FLOAT_EQ(command.z, -10);
}

INSTANTIATE_TEST_SUITE_P(
    ManualSticks, StickMapping,
    ::testing::Values(StickCase{"pitch_facing_north", sticks(5000, 0, 0, 0), 0, Vec3f(2, 0, 0)},
                      StickCase{"pitch_facing_east", sticks(5000, 0, 0, 0), 90, Vec3f(0, -2, 0)},
                      StickCase{"roll_facing_north", sticks(0, 10000, 0, 0), 0, Vec3f(0, 2, 0)},
                      StickCase{"centred", sticks(0, 0, 0, 0), 30, Vec3f(0, 0, 0)}),
    [](const ::testing::TestParamInfo<StickCase>& info) {
      return info.param.name;
    });

TEST(ManualSticks, ThrottleOffsetsTheCurrentAltitudeAcrossTheSpan) {
  struct Case {
    float throttle;
    float z;
  };
  // The offset is throttle / 10000 * 3, added to z: 5000 gives -10 + 1.5 = -8.5, and -10000 gives
  // -10 - 3 = -13.
  for (const Case& c : {Case{10000, -7}, Case{-10000, -13}, Case{5000, -8.5f}, Case{0, -10}}) {
    const ManualCommand command = mapManualSticks(sticks(0, 0, c.throttle, 0), RCData(), 2, 4, 3,
                                                  Quatf::Identity(), -10, YawTarget());
    EXPECT_FLOAT_EQ(command.z, c.z) << "throttle " << c.throttle;
  }
}

// A full yaw stick is worth 100, in degrees or degrees per second according to the target passed
// in. So 5000 adds 50 to the rate of 10, and -10000 takes 100 from the angle of 45, giving -55.
TEST(ManualSticks, YawStickAddsToTheGivenYawAndKeepsItsKind) {
  const ManualCommand rate = mapManualSticks(sticks(0, 0, 0, 5000), RCData(), 1, 1, 1,
                                             Quatf::Identity(), 0, YawTarget(true, 10));
  EXPECT_TRUE(rate.yaw.is_rate);
  EXPECT_FLOAT_EQ(rate.yaw.yaw_or_rate, 60);
  const ManualCommand absolute = mapManualSticks(sticks(0, 0, 0, -10000), RCData(), 1, 1, 1,
                                                 Quatf::Identity(), 0, YawTarget(false, 45));
  EXPECT_FALSE(absolute.yaw.is_rate);
  EXPECT_FLOAT_EQ(absolute.yaw.yaw_or_rate, -55);
}

// The roll, throttle and yaw sticks equal their trims, so after subtraction only pitch is left:
// (6000 - 1000) * 4 / 10000 = 2.
TEST(ManualSticks, ValidTrimsAreSubtractedAndInvalidOnesIgnored) {
  RCData trims = sticks(1000, -500, 2000, 100);
  const RCData rc = sticks(6000, -500, 2000, 100);
  const ManualCommand trimmed =
      mapManualSticks(rc, trims, 2, 4, 3, Quatf::Identity(), -10, YawTarget());
  EXPECT_TRUE(trimmed.velocity.isApprox(Vec3f(2, 0, 0)));
  EXPECT_FLOAT_EQ(trimmed.z, -10);
  EXPECT_FLOAT_EQ(trimmed.yaw.yaw_or_rate, 0);

  // Only the flag changes, so the different result below comes from is_valid alone.
  trims.is_valid = false;
  const ManualCommand raw =
      mapManualSticks(rc, trims, 2, 4, 3, Quatf::Identity(), -10, YawTarget());
  // Untrimmed values: pitch 6000 * 4 / 10000 = 2.4 and roll -500 * 2 / 10000 = -0.1. Throttle
  // likewise gives 2000 * 3 / 10000 = 0.6, so z is -9.4.
  EXPECT_TRUE(raw.velocity.isApprox(Vec3f(2.4f, -0.1f, 0)));
  EXPECT_FLOAT_EQ(raw.z, -9.4f);
}

TEST(ManualSticks, UsableRecordsAreValidAndUnstampedOrFresh) {
  // Far enough from zero that the subtractions below cannot reach 0, which marks an unstamped
  // record.
  const TimePointNs now = 50 * kSecond;
  RCData rc = sticks(0, 0, 0, 0);
  struct Case {
    TimePointNs timestamp;
    bool is_valid;
    bool usable;
  };
  // A zero timestamp passes at any time, but a stamp even 1 ns in the future is refused. The
  // invalid flag refuses a record whatever its stamp.
  for (const Case& c : {Case{0, true, true}, Case{now - kSecond / 10, true, true},
                        Case{now - kSecond / 10 - 1, true, true},  // 0.1 s as a float is longer
                        Case{now - kSecond / 5, true, false}, Case{now + 1, true, false},
                        Case{now, false, false}, Case{0, false, false}}) {
    rc.timestamp = c.timestamp;
    rc.is_valid = c.is_valid;
    EXPECT_EQ(isRcDataUsable(rc, now), c.usable) << c.timestamp << " " << c.is_valid;
  }
  rc.timestamp = now - kSecond / 5;
  // The age is in seconds and does not depend on validity: the last loop case left is_valid false.
  EXPECT_DOUBLE_EQ(rcDataAge(rc, now), 0.2);
}

TEST(RcTrimEstimator, AveragesValidReadingsOnly) {
  RcTrimEstimator estimator;
  estimator.add(sticks(100, -20, 30, 4));
  estimator.add(sticks(50, -40, 10, 0));
  // Values this large would push the averages far off if the invalid record were counted.
  RCData invalid = sticks(9999, 9999, 9999, 9999);
  invalid.is_valid = false;
  estimator.add(invalid);
  EXPECT_EQ(estimator.count(), 2);

  testing::CapturingLogger log;
  // The minimum count is inclusive: two readings satisfy a minimum of 2. Pitch averages to (100 +
  // 50) / 2 = 75.
  const RCData trims = estimator.finish(2, 100);
  EXPECT_TRUE(trims.is_valid);
  EXPECT_FLOAT_EQ(trims.pitch, 75);
  EXPECT_FLOAT_EQ(trims.roll, -30);
  EXPECT_FLOAT_EQ(trims.throttle, 20);
  EXPECT_FLOAT_EQ(trims.yaw, 2);
  // ElementsAre also demands that nothing else was logged, so a good estimate gives a single line
  // at level 0.
  EXPECT_THAT(log.messages(),
              ElementsAre(Pair(0,
                               "RCData Trims: RCData[pitch=75.000000, roll=-30.000000, "
                               "throttle=20.000000, yaw=2.000000]")));
}

// Each block has its own estimator and logger, so no readings or messages carry over from one case
// to the other.
TEST(RcTrimEstimator, TooFewReadingsOrLargeTrimsAreNotValid) {
  {
    RcTrimEstimator none;
    testing::CapturingLogger log;
    // The sign printed for a NaN can vary, so the log check below matches around it instead of
    // comparing the whole line.
    const RCData trims = none.finish(10, 100);
    EXPECT_FALSE(trims.is_valid);
    EXPECT_TRUE(std::isnan(trims.pitch));
    // NaN averages are not above max_trim, so only the trims line follows.
    EXPECT_THAT(log.messages(),
                ElementsAre(Pair(-1, "Cannot compute RC trim because too few readings received"),
                            Pair(0, AllOf(StartsWith("RCData Trims: RCData[pitch="),
                                          HasSubstr("nan, roll=")))));
  }
  {
    RcTrimEstimator large;
    large.add(sticks(150, 0, 0, 0));
    testing::CapturingLogger log;
    // One reading meets the minimum of 1, so only the size check, 150 against 100, can refuse it.
    // The error is logged first, and the trims line follows even for a refused result.
    const RCData trims = large.finish(1, 100);
    EXPECT_FALSE(trims.is_valid);
    const std::string text =
        "RCData[pitch=150.000000, roll=0.000000, throttle=0.000000, yaw=0.000000]";
    EXPECT_THAT(log.messages(), ElementsAre(Pair(-1, "RC trims does not seem to be valid: " + text),
                                            Pair(0, "RCData Trims: " + text)));
  }
}

}  // namespace
}  // namespace qalt
