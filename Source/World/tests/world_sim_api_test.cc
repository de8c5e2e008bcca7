/*
 * Drives the world API of a running engine from both sides of its thread boundary. SetUp writes a
 * level and settings, starts the engine on them and takes the API from the sim mode that start-up
 * created. Calls made through onWorker come from another thread and are answered while the test
 * thread plays frames; direct calls run on the game thread itself. The last test plays no frames
 * until the end, which holds a worker in its wait.
 */
#include "Source/World/world_sim_api.h"

#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/SimMode/sim_hud.h"
#include "Source/SimMode/sim_mode_base.h"
#include "Source/log_messages.h"
#include "Source/tests/cv_vehicle_assets.h"
#include "Source/tests/on_worker.h"
#include "Source/vonrel_registration.h"
#include "corelib/api/tests/recording_vehicle_sim_api.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/runtime/game_thread.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const char* kLevel = R"({
  "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"},
  "actors": [{"class": "PlayerStart", "name": "PlayerStart"}]})";

// The computer-vision sim mode started by its HUD, with its default vehicle and fakes added to
// its registry; the test thread is the game thread and RPC calls come from worker threads.
class WorldSimApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    content_.Write("assets.json", std::string("{") + testing::kComputerVisionVehicleAssets + "}");
    content_.Write("Maps/First.json", kLevel);
    // Set before the engine is built so that start-up sees these settings; with RPC off, the tests
    // call the API object directly.
    platform::setProcessCommandLine(std::vector<std::string>{
        R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false})"});
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(content_.Root(), "First"));
    ASSERT_TRUE(engine_->Start());
    sim_mode_ = ASimModeBase::getSimMode();
    ASSERT_NE(sim_mode_, nullptr);
    api_ = sim_mode_->getApiProvider()->getWorldSimApi();
    ASSERT_NE(api_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT in SetUp failed, and engine_ is set before the first of
    // them. The command line belongs to the process, so it is emptied to keep these settings out
    // of the next test.
    engine_->Shutdown();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }

  // Runs the call on a worker while this thread plays frames.
  template <class Call>
  auto onWorker(Call call) {
    return testing::onWorker(*engine_, std::move(call));
  }

  // Declared before engine_ and so destroyed after it: the content files outlast the engine
  // started on them.
  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  ASimModeBase* sim_mode_ = nullptr;
  WorldSimInterface* api_ = nullptr;
};

TEST_F(WorldSimApiTest, ListsEachVehicleOnceAndResetsEachOnce) {
  testing::RecordingVehicleSimApi first("Cam1"), second("Cam2");
  SimApiRegistry* registry = sim_mode_->getApiProvider();
  registry->insertVehicleSimApi("Cam2", &second);
  registry->insertVehicleSimApi("Cam1", &first);
  // The fake now has two registry entries, yet must be listed once and reset once. Cam2 also went
  // in before Cam1, so the expected order is by name, not by insertion.
  registry->insertVehicleSimApi("", &second);  // the default vehicle's second name

  EXPECT_THAT(onWorker([&] {
                return api_->listVehicles();
              }),
              ElementsAre("Cam1", "Cam2", "ComputerVision"));
  onWorker([&] {
    api_->reset();
    return 0;
  });
  EXPECT_THAT(first.calls.callNames(), ElementsAre("reset"));
  EXPECT_THAT(second.calls.callNames(), ElementsAre("reset"));
}

TEST_F(WorldSimApiTest, PausesTheGameAndRefusesSteppedTimeAndWind) {
  onWorker([&] {
    api_->simPause(true);
    return 0;
  });
  EXPECT_TRUE(engine_->GetWorld()->IsPaused());
  // The world is already paused here, so this also needs worker calls to be answered while the
  // game stands still.
  EXPECT_TRUE(onWorker([&] {
    return api_->simIsPaused();
  }));
  api_->simPause(false);
  EXPECT_FALSE(api_->simIsPaused());

  EXPECT_THROW(api_->simContinueForTime(1), std::domain_error);
  EXPECT_THROW(api_->simContinueForFrames(2), std::domain_error);
  EXPECT_THROW(api_->simSetWind(Vec3f(1, 0, 0)), std::domain_error);
}

TEST_F(WorldSimApiTest, PrintsClientMessagesOnTheBoard) {
  api_->simPrintLogMessage("Client: ", "hello", 1);
  // A severity of 300 is not refused: the line is still shown, in opaque black.
  api_->simPrintLogMessage("Odd severity: ", "x", 300);
  std::vector<engine::FOnScreenMessage> lines = engine_->OnScreenMessages().Snapshot();
  auto find = [&](const std::string& text) -> const engine::FOnScreenMessage* {
    for (const auto& line : lines)
      if (line.text == text)
        return &line;
    return nullptr;
  };
  ASSERT_NE(find("Client: hello"), nullptr);
  EXPECT_EQ(find("Client: hello")->color, logMessageColor(LogDebugLevel::Success));
  EXPECT_FLOAT_EQ(find("Client: hello")->time_to_display, 60);
  ASSERT_NE(find("Odd severity: x"), nullptr);
  EXPECT_EQ(find("Odd severity: x")->color, engine::FColor(0, 0, 0, 255));
}

TEST_F(WorldSimApiTest, EndingTheWaitsReleasesAWorkerWaitingForTheGameThread) {
  auto outcome = std::async(std::launch::async, [&] {
    try {
      api_->listVehicles();
      return std::string("answered");
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
  });
  while (engine::FGameThreadTaskQueue::Get().NumPending() == 0) std::this_thread::yield();
  // The worker's task is queued and no frame has run it, so listVehicles has to end by throwing; a
  // normal return would give "answered" and fail the match.
  api_->endGameThreadWaits();
  EXPECT_THAT(outcome.get(), HasSubstr("simulation is stopping"));
  // Played after the worker has given up, so that a task left in the queue runs with its caller
  // already gone.
  engine_->Tick();
}

}  // namespace
}  // namespace qalt
