#include "Source/SimMode/sim_hud.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/Vehicles/ComputerVision/sim_mode_computer_vision.h"
#include "Source/tests/cv_vehicle_assets.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"
#include "engine/ui/console.h"
#include "mavlink/tests/loopback_test_util.h"
#include "mprpc/client.h"

namespace qalt {
namespace {

// Two levels played with the simulator's game mode; the first has its player start off zero,
// by a fraction of a unit in x, so the world origin's integer move leaves a remainder.
const char* kLevel = R"({
  "world_settings": {"world_to_meters": 100, "game_mode": "/Script/Vonrel.VonrelGameMode"},
  "actors": [
    {"class": "PlayerStart", "name": "PlayerStart", "location": [1234.25, -200, 100]},
    {"class": "PlayerStart", "name": "Marker", "location": [1234.25, 300, 100]}
  ]})";
const char* kSecondLevel = R"({
  "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"}, "actors": []})";

class SimHudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    content_.Write("assets.json", std::string("{") + testing::kComputerVisionVehicleAssets + "}");
    content_.Write("Maps/First.json", kLevel);
    content_.Write("Maps/Second.json", kSecondLevel);
    content_.Write("Maps/Cut.json", R"({"actors": [)");
  }
  void TearDown() override {
    if (engine_)
      engine_->Shutdown();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }

  void start(const std::string& settings) {
    platform::setProcessCommandLine(std::vector<std::string>{"-settings=" + settings});
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(content_.Root(), "First"));
    ASSERT_TRUE(engine_->Start());
  }

  ASimHUD* hud() const {
    auto huds = engine_->GetWorld()->GetActorsOfClass<ASimHUD>();
    return huds.empty() ? nullptr : huds.front();
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
};

TEST_F(SimHudTest, TheSettingsLevelDecidesWhetherStartUpTakesTwoPasses) {
  struct Case {
    const char* level;
    const char* played_map;
    bool second_pass;
  };
  const Case cases[] = {
      {"", "First", false},
      {"first", "First", false},  // the open level, in another case
      {"NoSuchLevel", "First", false},
      {"Second", "Second", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    start(std::string(R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false,
                          "Default Environment": ")") +
          c.level + "\"}");
    if (c.second_pass) {
      // The first pass stops before the sim mode; the travel's new level starts again.
      EXPECT_EQ(hud()->getSimMode(), nullptr);
      EXPECT_TRUE(engine_->IsTravelPending());
      engine_->Tick();
    }
    EXPECT_EQ(engine_->GetWorld()->GetMapName(), c.played_map);
    ASSERT_NE(hud(), nullptr);
    ASimModeBase* sim_mode = hud()->getSimMode();
    ASSERT_NE(sim_mode, nullptr);
    EXPECT_TRUE(sim_mode->IsA(ASimModeComputerVision::StaticClass()));
    EXPECT_EQ(ASimModeBase::getSimMode(), sim_mode);
    EXPECT_NE(sim_mode->getApiProvider(), nullptr);
    engine_->Shutdown();
    engine_.reset();
  }
}

TEST_F(SimHudTest, TheWorldOriginMovesToTheViewTargetAtThePlayerStart) {
  start(R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false})");
  engine::UWorld* world = engine_->GetWorld();
  EXPECT_EQ(world->OriginLocation().X, 1234);
  EXPECT_EQ(world->OriginLocation().Y, -200);
  EXPECT_EQ(world->OriginLocation().Z, 100);

  // Every placed actor moved with the origin, and the NED origin is what was left of the start.
  const GlobalNedTransform* ned = hud()->getSimMode()->getGlobalNedTransform();
  ASSERT_NE(ned, nullptr);
  const engine::FVector origin = ned->getGlobalTransform().GetLocation();
  EXPECT_NEAR(origin.X, 0.25, 1e-4);
  EXPECT_NEAR(origin.Y, 0, 1e-4);
  EXPECT_NEAR(origin.Z, 0, 1e-4);
  const engine::FVector marker = world->FindActorByName("Marker")->GetActorLocation();
  EXPECT_NEAR(marker.X, 0.25, 1e-4);
  EXPECT_NEAR(marker.Y, 500, 1e-4);
}

TEST_F(SimHudTest, ComputerVisionPausesTheGameButHasNoSteppedTime) {
  start(R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false})");
  ASimModeBase* sim_mode = hud()->getSimMode();
  ASSERT_NE(sim_mode, nullptr);
  sim_mode->pause(true);
  EXPECT_TRUE(sim_mode->isPaused());
  EXPECT_TRUE(engine_->GetWorld()->IsPaused());
  sim_mode->pause(false);
  EXPECT_FALSE(sim_mode->isPaused());

  EXPECT_THROW(sim_mode->continueForTime(1.0), std::domain_error);
  EXPECT_THROW(sim_mode->continueForFrames(3), std::domain_error);
  EXPECT_TRUE(sim_mode->isVehicleTypeSupported("computervision"));
  EXPECT_FALSE(sim_mode->isVehicleTypeSupported("simpleflight"));
}

TEST_F(SimHudTest, TheHudEndPlayDestroysTheSimModeAndItsRegistry) {
  start(R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false})");
  ASimHUD* the_hud = hud();
  ASimModeBase* sim_mode = the_hud->getSimMode();
  ASSERT_NE(sim_mode, nullptr);
  the_hud->Destroy();
  // Freed at the frame's purge; until then its EndPlay has already let go of what it built.
  EXPECT_TRUE(sim_mode->IsPendingKill());
  EXPECT_EQ(sim_mode->getApiProvider(), nullptr);
  EXPECT_EQ(sim_mode->getGlobalNedTransform(), nullptr);
  EXPECT_EQ(ASimHUD::getImageWrapperModule(), nullptr);
}

// The process-level RPC checks are the Qalt process test's; here, that the HUD's end stops it.
TEST_F(SimHudTest, TheServerServesFromTheStartUntilTheHudsEndPlay) {
  const uint16_t port = dadizuradu::testing_util::freePort(SOCK_STREAM);
  start(R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": true,
           "ApiServerPort": )" +
        std::to_string(port) + "}");
  ASimModeBase* sim_mode = hud()->getSimMode();
  ASSERT_NE(sim_mode->getApiServer(), nullptr);
  {
    rpc::client client("127.0.0.1", port);
    EXPECT_TRUE(client.call("ping").get().as<bool>());
  }
  hud()->Destroy();
  EXPECT_EQ(sim_mode->getApiServer(), nullptr);
  EXPECT_THROW(rpc::client("127.0.0.1", port), std::system_error);
}

TEST_F(SimHudTest, TheStartSetsTheEngineConsoleVariables) {
  engine::IConsoleManager& console = engine::IConsoleManager::Get();
  // Off before the start; the variable may not exist yet when this test runs first.
  console.RegisterConsoleVariable("r.CustomDepth", "0", "")->Set(0);
  start(R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false})");
  EXPECT_EQ(console.FindConsoleVariable("r.CustomDepth")->GetInt(), 3);
  EXPECT_EQ(console.FindConsoleVariable("g.TimeoutForBlockOnRenderFence")->GetInt(), 300000);
}

TEST_F(SimHudTest, WithRpcOffNoServerIsMade) {
  start(R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false})");
  EXPECT_EQ(hud()->getSimMode()->getApiServer(), nullptr);
}

// Nobody answers the dialog headless: a failed start asks the engine to end with a failure
// status, and a good one lets it run.
TEST_F(SimHudTest, AStartUpFailureLeavesNoSimModeAndEndsTheRunWithAFailureStatus) {
  struct Case {
    const char* settings;
    bool fails;
  };
  const Case cases[] = {
      {R"({"SettingsVersion": 1.2, "SimMode": "Boat"})", true},
      {R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision",
           "CameraDefaults": {"CaptureSettings": [{"Width": 0}]}})",
       true},
      {R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    start(c.settings);
    ASSERT_NE(hud(), nullptr);
    EXPECT_EQ(hud()->getSimMode() == nullptr, c.fails);
    EXPECT_EQ(engine_->IsExitRequested(), c.fails);
    EXPECT_EQ(engine_->GetExitStatus(), c.fails ? ASimHUD::kStartUpFailedExitStatus : 0);
    engine_->Tick();
    if (c.fails) {
      EXPECT_TRUE(engine_->GetWorld()->GetActorsOfClass<ASimModeBase>().empty());
    }
    engine_->Shutdown();
    engine_.reset();
  }
}

TEST_F(SimHudTest, ASettingsLevelThatCannotLoadFailsTheStartAndKeepsTheWorld) {
  start(R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false,
            "Default Environment": "Cut"})");
  EXPECT_TRUE(engine_->IsTravelPending());
  EXPECT_FALSE(engine_->IsExitRequested());
  engine_->Tick();
  // The travel failed: the first world stays, with no sim mode, and the run ends with a failure.
  EXPECT_EQ(engine_->GetWorld()->GetMapName(), "First");
  EXPECT_EQ(hud()->getSimMode(), nullptr);
  EXPECT_TRUE(engine_->IsExitRequested());
  EXPECT_EQ(engine_->GetExitStatus(), ASimHUD::kStartUpFailedExitStatus);
  EXPECT_NE(engine_->GetLoadError().find("Cut.json"), std::string::npos) << engine_->GetLoadError();
}

}  // namespace
}  // namespace qalt
