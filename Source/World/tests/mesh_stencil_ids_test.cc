/*
 * Checks how meshes in the test world get their stencil ids, from a hash of a name or from a
 * direct call, and how the custom-depth switch follows. Most tests first run the start-up pass
 * that hands out ids, then change some by name and read the components back. Whether a mesh is
 * known by its owner's name or by its asset's is a setting kept apart from the world, so the
 * fixture resets it around each test.
 */
#include "Source/World/mesh_stencil_ids.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/tests/sim_test_world.h"
#include "engine/framework/landscape.h"
#include "engine/framework/skinned_mesh_component.h"
#include "engine/framework/static_mesh_component.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

class MeshStencilIds : public testing::SimTestWorld {
 protected:
  void SetUp() override {
    SimTestWorld::SetUp();
    // The naming method is not part of the world, so a new world does not reset it; without this
    // and the reset in TearDown, a test that switches to asset names would affect the next one.
    setMeshNamingMethod(kMeshNamedByOwner);
  }
  void TearDown() override { setMeshNamingMethod(kMeshNamedByOwner); }

  engine::UPrimitiveComponent* component(const std::string& actor_name,
                                         const std::string& component_name) {
    engine::AActor* owner = actor(actor_name);
    // Gives null both when the actor is missing and when the component is missing or not a
    // primitive; expectStencils reports either by name.
    return owner ? engine::Cast<engine::UPrimitiveComponent>(
                       owner->FindComponentByName(component_name))
                 : nullptr;
  }

  // Stencil and custom-depth switch of each component, by (actor, component).
  struct Expected {
    const char* actor;
    const char* component;
    int stencil;
    bool custom_depth;
  };
  void expectStencils(std::initializer_list<Expected> table) {
    for (const Expected& e : table) {
      engine::UPrimitiveComponent* c = component(e.actor, e.component);
      // A failed ASSERT leaves this helper, not the calling test: the rest of the table is skipped
      // and the test goes on.
      ASSERT_NE(c, nullptr) << e.actor << "." << e.component;
      EXPECT_EQ(c->GetCustomDepthStencilValue(), e.stencil) << e.actor << "." << e.component;
      EXPECT_EQ(c->bRenderCustomDepth, e.custom_depth) << e.actor << "." << e.component;
    }
  }
};

TEST(StencilHash, LettersFromLowerCaseAOnwardCount) {
  struct Case {
    const char* name;
    int id;
  };
  // For "cube1" the digit lies below 'a' and is skipped: 5 + 99 + 117 + 98 + 101 = 420, and 420 -
  // 256 = 164. In "a1_b" the underscore is skipped as well, leaving 5 + 97 + 98 = 200. An empty or
  // default name gives -1, not a hash.
  const Case cases[] = {
      {"chair", 12},  // (5 + c + h + a + i + r) mod 256
      {"cube1", 164},    {"a1_b", 200},
      {"\xC3\xA9", 238},  // one character, U+00E9, not its two bytes
      {"", -1},          {"default_floor", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hashedStencilId(c.name), c.id) << c.name;
  }
}

TEST_F(MeshStencilIds, StartUpGivesEachMeshTheHashOfItsOwnersName) {
  initializeMeshStencilIDs(world_, /*override_existing=*/false);
  // The owner's name is lower-cased before hashing, so Chair gives the 12 of "chair". Ids are not
  // unique: Cube and Cube1 differ only in a digit, which does not count, and share 164.
  expectStencils({
      {"Chair", "StaticMeshComponent0", 12, true},
      {"Chair", "Cushion", 12, true},
      {"Cube", "StaticMeshComponent0", 164, true},
      {"Cube1", "StaticMeshComponent0", 164, true},
      {"Table", "StaticMeshComponent0", 13, true},
      {"Walker", "Body", 139, true},
      {"Hills", "Tile0", 33, true},
      {"Hills", "Tile1", 33, true},
      // Already set: kept without override.
      {"Painted", "StaticMeshComponent0", 42, true},
      // Engine default meshes keep their id, with custom depth on.
      {"Default_Floor", "StaticMeshComponent0", 3, true},
  });
  // The landscape actor holds the id too, besides its tiles.
  EXPECT_EQ(actor<engine::ALandscapeProxy>("Hills")->CustomDepthStencilValue, 33);
}

TEST_F(MeshStencilIds, OverrideReplacesSetIdsButNotDefaultMeshes) {
  initializeMeshStencilIDs(world_, /*override_existing=*/true);
  // Painted loses its 42 for the hash of "painted": 5 + 741 = 746, and 746 - 512 = 234.
  expectStencils({
      {"Painted", "StaticMeshComponent0", 234, true},
      {"Default_Floor", "StaticMeshComponent0", 3, true},
  });
}

TEST_F(MeshStencilIds, AssetNamingUsesTheMeshAssetsButLandscapesKeepTheirOwnName) {
  setMeshNamingMethod(kMeshNamedByAsset);
  initializeMeshStencilIDs(world_, /*override_existing=*/true);
  // Chair's two components now differ, as each goes by its own mesh asset. The landscape still
  // uses "hills" and keeps 33.
  expectStencils({
      {"Chair", "StaticMeshComponent0", 236, true},  // sm_chair
      {"Chair", "Cushion", 164, true},               // cube
      {"Walker", "Body", 105, true},                 // sk_walker
      {"Hills", "Tile0", 33, true},
  });
  EXPECT_EQ(getMeshStencilID(world_, "sm_chair"), 236);
  // With asset naming in force, the owner's name no longer finds anything.
  EXPECT_EQ(getMeshStencilID(world_, "chair"), -1);
}

// Reading lower-cases the mesh names; writing compares them as they are, or by a pattern that
// ignores case.
TEST_F(MeshStencilIds, GetAndSetByName) {
  initializeMeshStencilIDs(world_, false);
  struct Case {
    const char* label;
    const char* name;
    int id;
    bool is_regex;
    bool matched;
  };
  // The cases run in order on one world and build on each other: Chair first gets 40, the refused
  // 41 changes nothing, and the pattern then sets 50.
  const Case sets[] = {
      {"exact name", "Chair", 40, false, true},
      {"lower case without a pattern", "chair", 41, false, false},
      {"a pattern ignores case", "chair", 50, true, true},
      {"a pattern matches whole names", "cube", 60, true, true},
      {"not a prefix", "Cub", 61, true, false},
      {"unknown", "Sofa", 62, false, false},
  };
  for (const Case& c : sets) {
    EXPECT_EQ(setMeshStencilIDs(world_, c.name, c.id, c.is_regex), c.matched) << c.label;
  }
  // The pattern "cube" reached Cube but not Cube1, which keeps its hash of 164.
  expectStencils({
      {"Chair", "StaticMeshComponent0", 50, true},
      {"Chair", "Cushion", 50, true},
      {"Cube", "StaticMeshComponent0", 60, true},
      {"Cube1", "StaticMeshComponent0", 164, true},
  });
  EXPECT_EQ(getMeshStencilID(world_, "chair"), 50);
  // Mesh names are lower-cased for the comparison but the query is not, so a query with a capital
  // letter finds nothing.
  EXPECT_EQ(getMeshStencilID(world_, "Chair"), -1);
  EXPECT_EQ(getMeshStencilID(world_, "hills"), 33);
  EXPECT_EQ(getMeshStencilID(world_, "nothing"), -1);
}

TEST_F(MeshStencilIds, IdsAreClampedAndNegativeSwitchesCustomDepthOff) {
  initializeMeshStencilIDs(world_, false);
  EXPECT_TRUE(setMeshStencilIDs(world_, "Cube.*", 300, true));
  EXPECT_TRUE(setMeshStencilIDs(world_, "Table", -1, false));
  EXPECT_TRUE(setMeshStencilIDs(world_, "Hills", 300, false));
  // 300 is cut down to 255. A negative id is not stored: Table keeps 13 and just loses custom
  // depth.
  expectStencils({
      {"Cube", "StaticMeshComponent0", 255, true},
      {"Cube1", "StaticMeshComponent0", 255, true},
      {"Table", "StaticMeshComponent0", 13, false},
      {"Hills", "Tile1", 255, true},
  });
  EXPECT_EQ(getMeshStencilID(world_, "hills"), 255);

  EXPECT_TRUE(setMeshStencilIDs(world_, "Hills", -1, false));
  auto* hills = actor<engine::ALandscapeProxy>("Hills");
  // Switching off has to reach the landscape actor as well as its tiles, while the stored 255
  // stays.
  EXPECT_FALSE(hills->bRenderCustomDepth);
  expectStencils({{"Hills", "Tile0", 255, false}});
}

TEST_F(MeshStencilIds, InvalidPatternIsRefusedAndChangesNothing) {
  initializeMeshStencilIDs(world_, false);
  EXPECT_THAT(
      [&] {
        setMeshStencilIDs(world_, "Chair(", 99, true);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("'Chair(' is not a valid")));
  // Chair still has its start-up id of 12, not 99, so the pattern was rejected before a mesh was
  // changed.
  expectStencils({{"Chair", "StaticMeshComponent0", 12, true}});
}

}  // namespace
}  // namespace qalt
