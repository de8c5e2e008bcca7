// Where play starts: a level's "SuperStart" among several player starts becomes the world and NED
// origin unless the level places a vehicle, whose pawn then is.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/tests/cv_vehicle_assets.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

// A single JSON member without braces, to be joined with a list of actors into a level; 100 world
// units make a metre.
constexpr char kGameMode[] =
    R"("world_settings": {"world_to_meters": 100, "game_mode": "/Script/Vonrel.VonrelGameMode"})";

// Starts a computer-vision run on whatever content and level a test names, so that the shipped
// level and levels written on the spot go through the same steps.
class SimModePlayerStartTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Null after the test that shuts down an engine for each case.
    if (engine_)
      engine_->Shutdown();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }

  void start(const std::string& content_root, const std::string& level) {
    registerVonrelTypes();
    // Names no vehicles, so the run has the default one unless the level places its own.
    platform::setProcessCommandLine(std::vector<std::string>{
        R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision", "EnableRpc": false})"});
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(content_root, level, 0.02));
    ASSERT_TRUE(engine_->Start());
    sim_mode_ = ASimModeBase::getSimMode();
    ASSERT_NE(sim_mode_, nullptr);
    // One vehicle in either case: a placed pawn is taken over and no default one is made beside
    // it.
    ASSERT_EQ(sim_mode_->getVehicleAdapters().size(), 1u);
  }

  // Gives the place relative to the moved world origin. A missing actor fails the test and yields
  // a default vector, so the caller can go on without a null pointer.
  engine::FVector locationOf(const std::string& name) const {
    const engine::AActor* actor = engine_->GetWorld()->FindActorByName(name);
    EXPECT_NE(actor, nullptr) << name;
    return actor != nullptr ? actor->GetActorLocation() : engine::FVector();
  }

  std::unique_ptr<engine::UEngine> engine_;
  ASimModeBase* sim_mode_ = nullptr;
};

// The tolerance is far below the 0.25 that the smallest expected fraction measures.
void expectNear(const engine::FVector& got, const engine::FVector& want) {
  EXPECT_NEAR(got.X, want.X, 1e-3);
  EXPECT_NEAR(got.Y, want.Y, 1e-3);
  EXPECT_NEAR(got.Z, want.Z, 1e-3);
}

TEST_F(SimModePlayerStartTest, TheShippedTwoStartsLevelPlaysFromItsSuperStart) {
  start(QALT_SOURCE_CONTENT_DIR, "TwoStarts");
  const engine::UWorld* world = engine_->GetWorld();
  // The frames after the start take the player spawn's own request, which must move nothing.
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    // The origin moves by whole units, cut towards zero: a start at (4000.5, -2500.25, 150.75)
    // gives (4000, -2500, 150) and leaves (0.5, -0.25, 0.75).
    EXPECT_EQ(world->OriginLocation(), engine::FIntVector(4000, -2500, 150));
    // What is left of SuperStart is the fraction the whole-unit move could not take.
    expectNear(locationOf("SuperStart"), engine::FVector(0.5, -0.25, 0.75));
    // PlayerStart moved along with the world: (-4000, 2500, -50) plus the origin is (0, 0, 100),
    // its place in the level.
    expectNear(locationOf("PlayerStart"), engine::FVector(-4000, 2500, -50));
    expectNear(sim_mode_->getGlobalNedTransform()->getGlobalTransform().GetLocation(),
               engine::FVector(0.5, -0.25, 0.75));
    // The default vehicle starts at the NED origin.
    expectNear(sim_mode_->getVehicleAdapters().front()->getPawn()->GetActorLocation(),
               engine::FVector(0.5, -0.25, 0.75));
    // Ticks after the checks, so the first pass sees the state straight after the start.
    engine_->Tick();
  }
}

TEST_F(SimModePlayerStartTest, ALoneSuperStartOrAPlacedVehicleKeepsTheUsualOrigin) {
  // The actors are the inside of a JSON list, and origin is where origin_actor stands in the level
  // before the world moves.
  struct Case {
    const char* what;
    const char* actors;
    const char* origin_actor;
    engine::FIntVector origin;
  };
  // In the last case the three candidates stand at different places, so a wrong choice shows in
  // the origin.
  const Case cases[] = {
      {"a lone super start is the first start as any other",
       R"({"class": "PlayerStart", "name": "SuperStart", "location": [300, 200, 100]})",
       "SuperStart", engine::FIntVector(300, 200, 100)},
      {"several starts without a super one: the first",
       R"({"class": "PlayerStart", "name": "A", "location": [300, 200, 100]},
          {"class": "PlayerStart", "name": "B", "location": [-700, 0, 100]})",
       "A", engine::FIntVector(300, 200, 100)},
      {"a placed vehicle outranks a super start",
       R"({"class": "PlayerStart", "name": "PlayerStart"},
          {"class": "PlayerStart", "name": "SuperStart", "location": [-700, 0, 100]},
          {"class": "/Vonrel/Blueprints/BP_ComputerVisionPawn", "name": "Placed",
           "location": [500, 600, 200]})",
       "Placed", engine::FIntVector(500, 600, 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case and removed at the end of the pass, so the engine reading it has to
    // be shut down before then.
    engine::testing::TempContent content;
    content.Write("assets.json", std::string("{") + testing::kComputerVisionVehicleAssets + "}");
    content.Write("Maps/Level.json",
                  std::string("{") + kGameMode + R"(, "actors": [)" + c.actors + "]}");
    start(content.Root(), "Level");
    engine_->Tick();
    EXPECT_EQ(engine_->GetWorld()->OriginLocation(), c.origin);
    // The places are whole numbers, so the move takes them up entirely and the actor ends at zero
    // with no fraction left.
    expectNear(locationOf(c.origin_actor), engine::FVector());
    engine_->Shutdown();
    engine_.reset();
  }
}

}  // namespace
}  // namespace qalt
