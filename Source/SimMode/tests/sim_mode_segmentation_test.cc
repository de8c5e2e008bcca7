/*
 * Checks which custom depth stencil values two meshes carry once the engine has started, under
 * three segmentation settings. One mesh comes without a stencil in the level and the other with
 * 42, which tells apart ids that were assigned, kept or overridden. Each case writes its own
 * content, puts its settings on the command line, starts its own engine, reads the stencils and
 * shuts the engine down before the next case begins.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/World/mesh_stencil_ids.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/framework/primitive_component.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

const char* kAssets = R"({
  "/Game/Meshes/Cube": {"class": "StaticMesh", "primitive": "box", "size": [100, 100, 100]}})";

const char* kLevel = R"({
  "world_settings": {"game_mode": "/Script/Vonrel.VonrelGameMode"},
  "actors": [
    {"class": "PlayerStart", "name": "PlayerStart"},
    {"class": "StaticMeshActor", "name": "Crate",
     "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
    {"class": "StaticMeshActor", "name": "Painted",
     "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube", "stencil": 42}]}
  ]})";

// The start gives the level's meshes their ids as the segmentation settings ask.
TEST(SimModeSegmentation, TheStartAssignsIdsUnlessTheSettingsSayNone) {
  struct Case {
    const char* segmentation;
    int crate, painted;
  };
  // The hashes are taken of the lower-case names, though the actors are "Crate" and "Painted".
  // Without overriding, 42 survives while the crate, which has no id yet, still gets its hash;
  // with "None" both keep the level's values, 0 and 42.
  const Case cases[] = {
      {"{}", hashedStencilId("crate"), hashedStencilId("painted")},  // override by default
      {R"({"OverrideExisting": false})", hashedStencilId("crate"), 42},
      {R"({"InitMethod": "None"})", 0, 42},
  };
  registerVonrelTypes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segmentation);
    engine::testing::TempContent content;
    content.Write("assets.json", kAssets);
    content.Write("Maps/First.json", kLevel);
    // The one vehicle listed is not created automatically, so the case runs without a vehicle pawn
    // and assets.json needs to hold no more than the cube.
    platform::setProcessCommandLine(std::vector<std::string>{
        std::string(R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision",
          "EnableRpc": false, "Vehicles": {"Idle": {"VehicleType": "ComputerVision",
          "AutoCreate": false}}, "SegmentationSettings": )") +
        c.segmentation + "}"});
    engine::UEngine engine(engine::testing::TestEngineConfig(content.Root(), "First"));
    ASSERT_TRUE(engine.Start());
    ASSERT_NE(ASimModeBase::getSimMode(), nullptr);
    // Reads from the live world, so it has to be called before the engine shuts down.
    auto stencil = [&](const char* actor) {
      return engine.GetWorld()
          ->FindActorByName(actor)
          ->FindComponentByClass<engine::UPrimitiveComponent>()
          ->GetCustomDepthStencilValue();
    };
    EXPECT_EQ(stencil("Crate"), c.crate);
    EXPECT_EQ(stencil("Painted"), c.painted);
    engine.Shutdown();
  }
  platform::setProcessCommandLine(std::vector<std::string>{});
}

}  // namespace
}  // namespace qalt
