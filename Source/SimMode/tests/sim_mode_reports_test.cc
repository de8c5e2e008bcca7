/*
 * Runs a whole engine on a level that holds just a player start and checks two outputs of the sim
 * mode: the clock speed line among the on-screen messages and the debug report. The clock is
 * chosen by settings on the process command line, so start() writes them before it builds the
 * engine. The tests then tick the engine by hand and read the results back.
 */
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/tests/cv_vehicle_assets.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

const char* kLevel = R"({
  "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"},
  "actors": [{"class": "PlayerStart", "name": "PlayerStart"}]})";

class SimModeReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    content_.Write("assets.json", std::string("{") + testing::kComputerVisionVehicleAssets + "}");
    content_.Write("Maps/First.json", kLevel);
  }
  void TearDown() override {
    if (engine_)
      engine_->Shutdown();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }

  // The argument is a run of JSON members without braces: it follows the comma after "EnableRpc",
  // and the closing brace is added here.
  void start(const std::string& clock) {
    platform::setProcessCommandLine(std::vector<std::string>{
        R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false, )" +
        clock + "}"});
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(content_.Root(), "First"));
    ASSERT_TRUE(engine_->Start());
    sim_mode_ = ASimModeBase::getSimMode();
    ASSERT_NE(sim_mode_, nullptr);
  }

  // The text after the prefix of the board line that starts with it, or "absent".
  std::string line(const std::string& prefix) const {
    for (const auto& entry : engine_->OnScreenMessages().Snapshot())
      if (entry.text.rfind(prefix, 0) == 0)
        return entry.text.substr(prefix.size());
    return "absent";
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  ASimModeBase* sim_mode_ = nullptr;
};

TEST_F(SimModeReportsTest, TheClockSpeedLineShowsOnlyForAnotherSpeed) {
  start(R"("ClockType": "ScalableClock", "ClockSpeed": 1)");
  engine_->Tick();
  EXPECT_EQ(line("ClockSpeed config, actual: "), "absent");
  // The first engine is shut down and destroyed before the second start. Assigning over engine_
  // alone would build the new engine while the old one still lived.
  engine_->Shutdown();
  engine_.reset();

  start(R"("ClockType": "ScalableClock", "ClockSpeed": 2)");
  engine_->Tick();
  const std::string speeds = line("ClockSpeed config, actual: ");
  ASSERT_EQ(speeds.rfind("2.000000, ", 0), 0u) << speeds;
  // "2.000000, " is ten characters long, so the number parsed here is the actual speed after the
  // configured one.
  EXPECT_NEAR(std::atof(speeds.c_str() + 10), 2.0, 0.2) << speeds;
}

TEST_F(SimModeReportsTest, ReportingOnGivesOneHeadingPerDistinctVehicle) {
  start(R"("ClockType": "SteppableClock")");
  engine_->Tick();
  EXPECT_EQ(sim_mode_->getDebugReport(), "");  // off by default
  sim_mode_->EnableReport = true;
  // A report is due once a third of a clock second has passed: 0.02 s a step.
  for (int step = 0; step < 100 && sim_mode_->getDebugReport().empty(); ++step) {
    // A third of a second takes about 17 steps of 0.02 s, so the bound of 100 leaves room and
    // still ends the loop if no report comes.
    getGlobalClock()->step();
    engine_->Tick();
  }
  const std::string report = sim_mode_->getDebugReport();
  EXPECT_EQ(report.rfind("Vehicle: ComputerVision\n", 0), 0u) << report;
  // The default vehicle's second name does not repeat it.
  EXPECT_EQ(report.find("Vehicle: ", 1), std::string::npos) << report;
}

}  // namespace
}  // namespace qalt
