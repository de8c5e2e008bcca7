/*
 * Compares the text of ReportWriter, and of Kinematics and ReportCollector, which write through
 * it, with exact expected output. The text cases start from a writer with a fixed number format,
 * so whole strings can be compared. The collector cases run on a stepped clock installed as the
 * global one. They call reset() first and then step the clock once before each update(), which
 * gives every sample a known length.
 */
#include "corelib/physics/report_writer.h"

#include <cmath>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/rotations.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/kinematics.h"
#include "corelib/physics/report_collector.h"

namespace qalt {
namespace {

using ::testing::MatchesRegex;

// Sets three decimals explicitly, so the expected strings don't depend on the format a new writer
// starts with.
ReportWriter fixedWriter() {
  ReportWriter writer;
  writer.setFormat(3, false);
  return writer;
}

TEST(ReportWriter, LineForms) {
  struct Case {
    const char* what;
    void (*write)(ReportWriter&);
    const char* expected;
  };
  const Case cases[] = {
      {"vector",
       [](ReportWriter& w) {
         // The number in parentheses is the length of the vector: sqrt(1 + 4 + 4) = 3.
         w.writeValue("Lin-Vel", Vec3f(1, 2, 2));
       },
       "Lin-Vel: (3.000) - [1.000, 2.000, 2.000]\n"},
      {"identity quaternion",
       [](ReportWriter& w) {
         // The quaternion is printed with w first, so identity reads 1, 0, 0, 0.
         w.writeValue("Orientation", Quatf::Identity());
       },
       "Orientation:\n    euler: (0.000, 0.000, 0.000)\n    quat: [1.000, 0.000, 0.000, 0.000]\n"},
      {"heading level 0",
       [](ReportWriter& w) {
         w.writeHeading("Kinematics");
       },
       "\nKinematics\n"},
      {"heading level 2",
       [](ReportWriter& w) {
         // Level 2 gives two rows of underscores and the 3 sets their width; level 0 above has no
         // row.
         w.writeHeading("Rotors", 2, 3);
       },
       "\nRotors\n___\n___\n"},
      {"integer",
       [](ReportWriter& w) {
         // Integers ignore the three decimals of the format.
         w.writeValue("Is Grounded", 1);
       },
       "Is Grounded: 1\n"},
      {"float",
       [](ReportWriter& w) {
         w.writeValue("thrust", 2.5f);
       },
       "thrust: 2.500\n"},
      {"text",
       [](ReportWriter& w) {
         w.writeValue("Phys", std::string());
       },
       "Phys: \n"},
  };
  for (const Case& c : cases) {
    ReportWriter writer = fixedWriter();
    c.write(writer);
    EXPECT_EQ(writer.getOutput(), c.expected) << c.what;
  }
}

TEST(ReportWriter, QuaternionPrintsRollPitchYawInThatOrder) {
  ReportWriter writer = fixedWriter();
  // toQuaternion() takes pitch, roll, yaw, while the report prints roll, pitch, yaw. Three
  // different angles make a swap visible.
  writer.writeValue("Orientation", toQuaternion(0.2f, 0.1f, 0.3f));
  EXPECT_THAT(writer.getOutput(), ::testing::HasSubstr("    euler: (0.100, 0.200, 0.300)\n"));
}

TEST(ReportWriter, ClearEmptiesTextAndKeepsFormat) {
  ReportWriter writer = fixedWriter();
  writer.writeValue("x", 1.0f);
  writer.clear();
  // Printing 2.000 after clear() shows that the three decimals survived it.
  writer.writeValue("y", 2.0f);
  EXPECT_EQ(writer.getOutput(), "y: 2.000\n");
}

TEST(Kinematics, ReportListsLinearAccelerationBeforeAngularVelocity) {
  BodyKinematics state;
  state.position = Vec3f(1, 2, 2);
  Kinematics kinematics(state);
  kinematics.reset();
  ReportWriter writer = fixedWriter();
  kinematics.writeReport(writer);
  EXPECT_EQ(
      writer.getOutput(),
      "Position: (3.000) - [1.000, 2.000, 2.000]\n"
      "Orientation:\n    euler: (0.000, 0.000, 0.000)\n    quat: [1.000, 0.000, 0.000, 0.000]\n"
      "Lin-Vel: (0.000) - [0.000, 0.000, 0.000]\n"
      "Lin-Accl: (0.000) - [0.000, 0.000, 0.000]\n"
      "Ang-Vel: (0.000) - [0.000, 0.000, 0.000]\n"
      "Ang-Accl: (0.000) - [0.000, 0.000, 0.000]\n");
}

class ReportCollectorTest : public ::testing::Test {
 protected:
  ReportCollectorTest() : clock_(std::make_shared<SteppableClock>(0.003)) {
    getGlobalClock(clock_);
  }
  std::shared_ptr<SteppableClock> clock_;
};

TEST_F(ReportCollectorTest, OneIntervalGivesMeanThenUndefinedVarianceThenCount) {
  ReportCollector collector(true, 3, false);
  collector.reset();
  clock_->step();
  collector.update();
  ReportWriter writer = fixedWriter();
  collector.writeReport(writer);
  // One sample has no defined variance, which prints as nan. The sign of a nan can differ between
  // platforms, so the pattern accepts both.
  EXPECT_THAT(writer.getOutput(), MatchesRegex("dt: 0\\.003\t-?nan\t1\n"));
}

TEST_F(ReportCollectorTest, StatisticsOfSteadyStepsHaveZeroVariance) {
  ReportCollector collector(true, 3, false);
  collector.reset();
  for (int i = 0; i < 10; ++i) {
    clock_->step();
    collector.update();
  }
  ReportWriter writer = fixedWriter();
  collector.writeReport(writer);
  EXPECT_EQ(writer.getOutput(), "dt: 0.003\t0.000\t10\n");
}

TEST_F(ReportCollectorTest, ReportBecomesDueThreeTimesPerSecondOnlyWhileEnabled) {
  ReportCollector collector(false, 3, false);
  collector.reset();
  // 200 steps of 3 ms are 0.6 s, well past a third of a second, so only the disabled state can
  // hold the report back.
  for (int i = 0; i < 200; ++i) {
    clock_->step();
    collector.update();
  }
  EXPECT_FALSE(collector.isReportReady());
  EXPECT_EQ(collector.getSampleCount(), 0u);

  collector.setEnabled(true);
  collector.reset();
  int steps = 0;
  // 111 steps make 0.333 s, just short of a third of a second, so the 112th, at 0.336 s, makes the
  // report due. The cap of 1000 ends the loop if it never does.
  while (!collector.isReportReady() && steps < 1000) {
    clock_->step();
    collector.update();
    ++steps;
  }
  // One third of a second at 3 ms per step.
  EXPECT_EQ(steps, 112);
  collector.clearReport();
  EXPECT_FALSE(collector.isReportReady());
}

}  // namespace
}  // namespace qalt
