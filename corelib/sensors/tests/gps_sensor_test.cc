/*
 * Checks the GPS sensor's start-up delay, latency, converging error estimate, fix types, position,
 * velocity, reset, report text and refusal of a bad time constant. The tests that read the sensor
 * attach it to a GroundTruth world and step that world. Expected times come from the exponential
 * error curve, evaluated at the moment a reading was taken and not when it became visible. Most of
 * the other tests set the start-up delay and latency to zero, so that a few steps are enough to
 * see a reading.
 */
#include "corelib/sensors/gps_sensor.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/physics/report_writer.h"
#include "corelib/sensors/tests/sensor_test_support.h"

namespace qalt {
namespace {

using testing::GroundTruth;
using ::testing::HasSubstr;
using testing::sensorRecord;
using ::testing::ThrowsMessage;

// Step length in seconds, used for the loop count and for the limits on delay.
constexpr double kStep = 0.003;

// When, after the reset, eph(t) = 0.1 + 99.9 exp(-t / 0.9) falls to a limit.
double ephReaches(double limit) {
  // The curve solved for t. A limit of 4 gives 0.9 * ln(99.9 / 3.9), about 2.92 s. The limit must
  // be above 0.1, the value the curve approaches but never reaches.
  return 0.9 * std::log(99.9 / (limit - 0.1));
}

// Default GPS: 50 Hz after a 1 s start-up delay, 0.2 s latency, 2-D fix at eph 4 m, 3-D at 3 m.
TEST(GpsSensor, ShowsNothingForItsStartupDelayThenItsFixesWithTheirLatency) {
  GroundTruth truth;
  GpsSensor gps(*sensorRecord(SensorKind::Gps, "gps"));
  truth.attach(gps);
  const double fix_2d_at = ephReaches(4), fix_3d_at = ephReaches(3);
  EXPECT_NEAR(fix_2d_at, 2.92, 0.005);
  EXPECT_NEAR(fix_3d_at, 3.19, 0.005);

  TimePointNs last_stamp = 0;
  double first_visible = -1, first_2d_taken = -1, first_3d_taken = -1;
  // 1666 steps cover almost 5 s, well past the 3-D fix at about 3.19 s plus the latency.
  for (int i = 0; i < static_cast<int>(5 / kStep); ++i) {
    truth.step(gps);
    const double now = truth.seconds();
    const GpsData out = gps.getOutput();
    // The small margin keeps rounding in the clock's seconds from moving a step to the wrong side
    // of the 1 s mark.
    if (now < 1 - 1e-9) {
      ASSERT_FALSE(out.is_valid) << "at " << now << " s";
      ASSERT_EQ(out.time_stamp, 0u);
      continue;
    }
    ASSERT_TRUE(out.is_valid) << "at " << now << " s";
    if (first_visible < 0) {
      first_visible = now;
    }
    // The same reading stays visible for several steps; it is checked only when it first appears.
    if (out.time_stamp == last_stamp) {
      continue;
    }
    last_stamp = out.time_stamp;
    // Time from the start of the run to the sampling of this reading, not to its release.
    const double taken = static_cast<double>(out.time_stamp - truth.start) * 1e-9;
    // The reading taken at the reset leaves the queue first; every later one about a latency
    // (plus up to one sample interval and a step) after it was taken.
    if (taken > 0) {
      ASSERT_GE(now - taken, 0.2 - 1e-9) << "at " << now << " s";
      // The upper limit is 0.2 + 0.021 + 0.003 = 0.224 s.
      ASSERT_LE(now - taken, 0.2 + 0.021 + kStep + 1e-9) << "at " << now << " s";
    }
    const double eph = 0.1 + 99.9 * std::exp(-taken / 0.9);
    // The tolerance is relative, 0.1 percent, because eph falls from 100 to below 1 during the
    // run.
    ASSERT_NEAR(out.gnss.eph, eph, 1e-3 * eph) << "taken at " << taken << " s";
    // Microseconds, formed in double (within one of the exact quotient).
    EXPECT_NEAR(static_cast<double>(out.gnss.time_utc), static_cast<double>(out.time_stamp / 1000),
                1);
    if (out.gnss.fix_type != GnssFixType::NoFix && first_2d_taken < 0) {
      // The error passes 4 m before 3 m, so the first fix has to be 2-D and not 3-D.
      EXPECT_EQ(out.gnss.fix_type, GnssFixType::Fix2D);
      first_2d_taken = taken;
    }
    if (out.gnss.fix_type == GnssFixType::Fix3D && first_3d_taken < 0) {
      first_3d_taken = taken;
    }
  }
  // 333 steps reach 0.999 s and 334 reach 1.002 s.
  EXPECT_NEAR(first_visible, 1.002, 1e-6);  // the first update at least 1 s after the reset
  // The first readings past each limit, one sample interval of 21 ms late at most.
  EXPECT_GE(first_2d_taken, fix_2d_at);
  // A limit can be crossed just after a sample, in which case the next sample, 21 ms later, is the
  // first to show it.
  EXPECT_LE(first_2d_taken, fix_2d_at + 0.021 + 1e-9);
  EXPECT_GE(first_3d_taken, fix_3d_at);
  EXPECT_LE(first_3d_taken, fix_3d_at + 0.021 + 1e-9);
}

TEST(GpsSensor, ReportsTheTruePositionAndVelocity) {
  GroundTruth truth(GeoPoint(47.641468, -122.140165, 122));
  BodyKinematics state;
  // NED axes: 10 m north and, as z points down, 5 m up, which takes the altitude from 122 to 127
  // m.
  state.position = Vec3f(10, 0, -5);
  state.linear_velocity = Vec3f(1, 2, -0.5f);
  truth.kinematics.setState(state);
  GpsSensor gps(
      *sensorRecord(SensorKind::Gps, "gps", R"({"StartupDelay": 0, "UpdateLatency": 0})"));
  truth.attach(gps);
  for (int i = 0; i < 10; ++i) {
    truth.step(gps);
  }
  const GpsData out = gps.getOutput();
  // Read after the steps, so it holds the position derived from the moved body and not the home
  // point.
  const GeoPoint expected = truth.environment.getState().geo_point;
  EXPECT_DOUBLE_EQ(out.gnss.geo_point.latitude, expected.latitude);
  EXPECT_DOUBLE_EQ(out.gnss.geo_point.longitude, expected.longitude);
  EXPECT_NEAR(out.gnss.geo_point.altitude, 127, 1e-3);
  // 10 m is about 9e-5 degrees of latitude, so a bound of 8e-5 shows the offset was applied.
  EXPECT_GT(out.gnss.geo_point.latitude, 47.641468 + 8e-5);  // 10 m north
  EXPECT_EQ(out.gnss.velocity, state.linear_velocity);
}

// One error value with the two limits it is compared with; the name becomes part of the test's
// name.
struct FixCase {
  const char* name;
  float eph;
  float min_3d;
  float min_2d;
  GnssFixType expected;
};

class GpsFixType : public ::testing::TestWithParam<FixCase> {};

TEST_P(GpsFixType, FollowsTheTwoLimits) {
  const FixCase& c = GetParam();
  GroundTruth truth;
  char json[200];
  // Equal initial and final values hold eph constant, so the fix type depends on the limits alone
  // and not on when the reading is taken.
  std::snprintf(json, sizeof json,
                R"({"EphInitial": %g, "EphFinal": %g, "EphMin3d": %g, "EphMin2d": %g,
                    "StartupDelay": 0, "UpdateLatency": 0})",
                c.eph, c.eph, c.min_3d, c.min_2d);
  GpsSensor gps(*sensorRecord(SensorKind::Gps, "gps", json));
  truth.attach(gps);
  for (int i = 0; i < 10; ++i) {
    truth.step(gps);
  }
  EXPECT_EQ(gps.getOutput().gnss.fix_type, c.expected);
}

// A value equal to its limit still counts as reached. With the limits swapped no value gives a 2-D
// fix: 2.5 is already within the 3-D limit of 3, and 3.5 is outside both.
INSTANTIATE_TEST_SUITE_P(Limits, GpsFixType,
                         ::testing::Values(FixCase{"AtThe3dLimit", 3, 3, 4, GnssFixType::Fix3D},
                                           FixCase{"AtThe2dLimit", 4, 3, 4, GnssFixType::Fix2D},
                                           FixCase{"PastBoth", 4.5f, 3, 4, GnssFixType::NoFix},
                                           FixCase{"Swapped2d", 2.5f, 3, 2, GnssFixType::Fix3D},
                                           FixCase{"SwappedNever2d", 3.5f, 3, 2,
                                                   GnssFixType::NoFix}),
                         [](const auto& info) {
                           // Test name suffixes may hold only letters, digits and underscores, so
                           // the case names have no spaces.
                           return std::string(info.param.name);
                         });

TEST(GpsSensor, ResetRestartsTheConvergence) {
  GroundTruth truth;
  GpsSensor gps(
      *sensorRecord(SensorKind::Gps, "gps", R"({"StartupDelay": 0, "UpdateLatency": 0})"));
  truth.attach(gps);
  auto run = [&] {
    std::vector<float> ephs;
    // 500 steps make 1.5 s.
    for (int i = 0; i < 500; ++i) {
      truth.step(gps);
      ephs.push_back(gps.getOutput().gnss.eph);
    }
    return ephs;
  };
  const std::vector<float> first = run();
  // After 1.5 s the curve is down to about 19 m. This shows that eph really moved, so the
  // comparison below is not between two constant runs.
  EXPECT_LT(first.back(), 20);
  gps.reset();
  const std::vector<float> second = run();
  // As from the start: no reading until the first sample (21 ms), then the same ones; nothing
  // from before the reset shows after it.
  EXPECT_EQ(second, first);
}

TEST(GpsSensor, ReportsLocationVelocityAndErrors) {
  GroundTruth truth(GeoPoint(1.5, 2.25, 10));
  GpsSensor gps(
      *sensorRecord(SensorKind::Gps, "gps", R"({"StartupDelay": 0, "UpdateLatency": 0})"));
  truth.attach(gps);
  // Seven steps reach the first sample at 21 ms.
  for (int i = 0; i < 7; ++i) {
    truth.step(gps);
  }
  ReportWriter writer;
  writer.setFormat(2, false);
  gps.writeReport(writer);
  // Position and velocity are fixed by the world and matched exactly to two decimals; the two
  // error values change with time, so only their form is checked.
  EXPECT_THAT(writer.getOutput(),
              ::testing::MatchesRegex("GPS-Loc: \\[1\\.50, 2\\.25, 10\\.00\\]\n"
                                      "GPS-Vel: \\(0\\.00\\) - \\[0\\.00, 0\\.00, 0\\.00\\]\n"
                                      "GPS-Eph: [0-9.]+\nGPS-Epv: [0-9.]+\n"));
}

TEST(GpsSensor, RejectsATimeConstantThatIsNotPositive) {
  EXPECT_THAT(
      [] {
        // The constructor throws, so the sensor needs no world; the message must name the sensor
        // and the setting.
        GpsSensor(*sensorRecord(SensorKind::Gps, "gps", R"({"EPV_TimeConstant": 0})"));
      },
      ThrowsMessage<std::invalid_argument>(
          HasSubstr("GPS \"gps\": EPV_TimeConstant is 0; expected a positive")));
}

}  // namespace
}  // namespace qalt
