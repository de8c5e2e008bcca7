/*
 * Checks how spawnPlayer picks a start point and moves the world origin, using a separate engine
 * and level for each case. The call returns whether it requested a move, the next tick carries it
 * out, and the test then compares the origin and the player's position.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Source/World/vonr_blueprint_lib.h"
#include "Source/vonrel_registration.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

TEST(SpawnPlayer, MovesTheOriginToASuperStartOnlyAmongSeveralStarts) {
  struct Case {
    const char* what;
    const char* starts;
    bool found;
    engine::FIntVector origin;
    const char* player_at;  // where the player controller stands afterwards
  };
  // The origin is cut towards zero: 120.75 becomes 120 and -40.5 becomes -40, where rounding down
  // would give -41. A lone super start returns false although its name matches, because there is
  // no other start to choose between.
  const Case cases[] = {
      {"the second of two, in other letter case",
       R"({"class": "PlayerStart", "name": "PlayerStart"},
          {"class": "PlayerStart", "name": "superSTART", "location": [120.75, -40.5, 300]})",
       true, engine::FIntVector(120, -40, 300), "superSTART"},
      {"a lone super start", R"({"class": "PlayerStart", "name": "SuperStart",
                                 "location": [500, 0, 0]})",
       false, engine::FIntVector(), "SuperStart"},
      {"two starts, none super", R"({"class": "PlayerStart", "name": "A", "location": [500, 0, 0]},
                                    {"class": "PlayerStart", "name": "B"})",
       false, engine::FIntVector(), "A"},
  };
  registerVonrelTypes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the engine so that the content outlives it.
    engine::testing::TempContent content;
    content.Write("assets.json", "{}");
    content.Write("Maps/Empty.json", std::string(R"({"actors": [)") + c.starts + "]}");
    engine::UEngine engine(engine::testing::TestEngineConfig(content.Root()));
    ASSERT_TRUE(engine.Start());
    engine::UWorld* world = engine.GetWorld();
    EXPECT_EQ(UVonrBlueprintLib::spawnPlayer(world), c.found);
    engine.Tick();  // the request is taken at the next frame
    EXPECT_EQ(world->OriginLocation(), c.origin);
    const engine::FVector player = world->GetFirstPlayerController()->GetActorLocation();
    // Player and start are compared with each other, not with the coordinates in the level, since
    // moving the origin changes actor locations.
    const engine::FVector start = world->FindActorByName(c.player_at)->GetActorLocation();
    EXPECT_LT((player - start).Size(), 1e-3);
    engine.Shutdown();
  }
  EXPECT_FALSE(UVonrBlueprintLib::spawnPlayer(nullptr));
}

}  // namespace
}  // namespace qalt
