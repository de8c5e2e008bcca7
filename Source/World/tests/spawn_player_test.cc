#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Source/World/vonr_blueprint_lib.h"
#include "Source/vonrel_registration.h"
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
  };
  const Case cases[] = {
      {"the second of two, in other letter case",
       R"({"class": "PlayerStart", "name": "PlayerStart"},
          {"class": "PlayerStart", "name": "superSTART", "location": [120.75, -40.5, 300]})",
       true, engine::FIntVector(120, -40, 300)},
      {"a lone super start", R"({"class": "PlayerStart", "name": "SuperStart",
                                 "location": [500, 0, 0]})",
       false, engine::FIntVector()},
      {"two starts, none super", R"({"class": "PlayerStart", "name": "A", "location": [500, 0, 0]},
                                    {"class": "PlayerStart", "name": "B"})",
       false, engine::FIntVector()},
  };
  registerVonrelTypes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine::testing::TempContent content;
    content.Write("assets.json", "{}");
    content.Write("Maps/Empty.json", std::string(R"({"actors": [)") + c.starts + "]}");
    engine::UEngine engine(engine::testing::TestEngineConfig(content.Root()));
    ASSERT_TRUE(engine.Start());
    engine::UWorld* world = engine.GetWorld();
    EXPECT_EQ(UVonrBlueprintLib::spawnPlayer(world), c.found);
    engine.Tick();  // the request is taken at the next frame
    EXPECT_EQ(world->OriginLocation(), c.origin);
    engine.Shutdown();
  }
  EXPECT_FALSE(UVonrBlueprintLib::spawnPlayer(nullptr));
}

}  // namespace
}  // namespace qalt
