#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/SimMode/loading_screen_widget.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/tests/cv_vehicle_assets.h"
#include "Source/tests/on_worker.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"
#include "mavlink/tests/loopback_test_util.h"
#include "mprpc/client.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;

const char* kLevel = R"({
  "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"},
  "actors": [{"class": "PlayerStart", "name": "PlayerStart"}]})";

// A computer-vision run serving RPC, with a second level to load; the test thread is the game
// thread and plays frames while a worker waits for a reply.
class LoadingScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    content_.Write("assets.json", std::string("{") + testing::kComputerVisionVehicleAssets + R"(,
      "/Vonrel/Blueprints/BP_LoadingScreenWidget": {"class": "WidgetBlueprint",
                                                    "parent": "LoadingScreenWidget"}})");
    content_.Write("Maps/First.json", kLevel);
    content_.Write("Maps/Second.json", kLevel);
    port_ = dadizuradu::testing_util::freePort(SOCK_STREAM);
    platform::setProcessCommandLine(std::vector<std::string>{
        R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision", "ApiServerPort": )" +
        std::to_string(port_) + "}"});
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(content_.Root(), "First"));
    ASSERT_TRUE(engine_->Start());
  }
  void TearDown() override {
    if (engine_)
      engine_->Shutdown();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }

  bool loadOverRpc(rpc::client& client, const std::string& level) {
    return testing::onWorker(*engine_, [&] {
      return client.call("simLoadLevel", level).get().as<bool>();
    });
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  uint16_t port_ = 0;
};

TEST_F(LoadingScreenTest, ALevelLoadOverRpcShowsTheLoadingScreenUntilTheLoadIsDone) {
  ASimModeBase* sim_mode = ASimModeBase::getSimMode();
  ASSERT_NE(sim_mode, nullptr);
  ULoadingScreenWidget* loading = sim_mode->getLoadingScreenWidget();
  ASSERT_NE(loading, nullptr);
  EXPECT_TRUE(loading->IsInViewport());
  EXPECT_FALSE(loading->IsVisible());
  // What the screen showed when the load was asked for.
  std::vector<bool> shown_at_load;
  sim_mode->OnLevelLoaded.Add([&] {
    shown_at_load.push_back(loading->IsVisible());
  });

  rpc::client client("127.0.0.1", port_);
  // No level is opened, and the screen is hidden again when the reply comes.
  EXPECT_FALSE(loadOverRpc(client, "Nowhere"));
  EXPECT_FALSE(loading->IsVisible());
  EXPECT_FALSE(loadOverRpc(client, "first"));
  EXPECT_FALSE(loading->IsVisible());
  EXPECT_THAT(shown_at_load, ElementsAre(true, true));

  // The reply comes once the load was asked for, with the screen still up then.
  EXPECT_TRUE(loadOverRpc(client, "Second"));
  EXPECT_THAT(shown_at_load, ElementsAre(true, true, true));
  for (int frame = 0; frame < 10 && engine_->GetWorld()->GetMapName() != "Second"; ++frame)
    engine_->Tick();
  ASSERT_EQ(engine_->GetWorld()->GetMapName(), "Second");
  // The new level's sim mode has its own screen, hidden.
  ASimModeBase* next = ASimModeBase::getSimMode();
  ASSERT_NE(next, nullptr);
  ASSERT_NE(next->getLoadingScreenWidget(), nullptr);
  EXPECT_FALSE(next->getLoadingScreenWidget()->IsVisible());
}

}  // namespace
}  // namespace qalt
