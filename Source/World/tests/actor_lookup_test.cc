/*
 * Checks the lookups that turn a piece of text into an actor, component, asset, level or console
 * command, run against the small test world that the shared fixture opens. The tests call static
 * functions, many of them with world_, and compare the results with literal names or with what the
 * fixture's own actor() finds. Between them they pin down where letter case counts and what a miss
 * gives: a null pointer, an empty list, false or an exception, depending on the function. Failed
 * loads and logged messages are also followed to the on-screen texts held by engine_.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/World/scene_name_maps.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "Source/tests/screen_texts.h"
#include "Source/tests/sim_test_world.h"
#include "engine/assets/static_mesh.h"
#include "engine/framework/skinned_mesh_component.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/ui/on_screen_messages.h"

namespace qalt {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::screenTexts;
using ::testing::ThrowsMessage;

class ActorLookup : public testing::SimTestWorld {};

// Tags ignore letter case, names do not; the first actor in level order wins.
TEST_F(ActorLookup, FindsActorsByTagOrExactName) {
  struct Case {
    const char* query;
    const char* expected;  // null: none
  };
  // An actor named Cube exists too, yet the query "Cube" gives Table, because tag and name matches
  // compete in one pass over the level order. "Chai" shows that part of a name is no match.
  const Case cases[] = {
      {"Cube", "Table"},  // Table carries the tag Cube and comes first
      {"furniture", "Table"}, {"FURNITURE", "Table"}, {"Cube1", "Cube1"},
      {"cube1", nullptr},     {"Chai", nullptr},      {"", nullptr},
  };
  for (const Case& c : cases) {
    engine::AActor* found = UVonrBlueprintLib::findActorByName(world_, c.query);
    // A null result is turned into the text "none", so a miss compares like any other name and a
    // failure prints readable values.
    EXPECT_EQ(found ? found->GetName() : std::string("none"),
              c.expected ? c.expected : std::string("none"))
        << c.query;
  }
}

TEST_F(ActorLookup, FindsComponentsByClassAndExactName) {
  engine::AActor* chair = actor("Chair");
  EXPECT_EQ(UVonrBlueprintLib::findComponentByName<engine::UStaticMeshComponent>(chair, "Cushion"),
            chair->FindComponentByName("Cushion"));
  EXPECT_EQ(UVonrBlueprintLib::findComponentByName<engine::UStaticMeshComponent>(chair, "cushion"),
            nullptr);
  // The name fits but the class does not: Cushion is a static mesh component, so asking for a
  // skinned one gives null instead of a wrongly typed pointer.
  EXPECT_EQ(UVonrBlueprintLib::findComponentByName<engine::USkinnedMeshComponent>(chair, "Cushion"),
            nullptr);
  EXPECT_EQ(UVonrBlueprintLib::findComponentByName<engine::USkinnedMeshComponent>(actor("Walker"),
                                                                                  "Body"),
            actor("Walker")->FindComponentByName("Body"));
  EXPECT_EQ(UVonrBlueprintLib::findComponentByName<engine::UStaticMeshComponent>(nullptr, "x"),
            nullptr);
}

TEST_F(ActorLookup, ListsActorsWhoseWholeNameMatches) {
  // Tags play no part here: Table carries the tag Cube but is not listed. Cube1 is missing as
  // well, since the pattern has to cover the whole name.
  EXPECT_THAT(UVonrBlueprintLib::listMatchingActors(world_, "Cube"), ElementsAre("Cube"));
  EXPECT_THAT(UVonrBlueprintLib::listMatchingActors(world_, "Cube.*"),
              ElementsAre("Cube", "Cube1"));
  EXPECT_THAT(UVonrBlueprintLib::listMatchingActors(world_, "C.*r"), ElementsAre("Chair"));
  EXPECT_THAT(UVonrBlueprintLib::listMatchingActors(world_, "cube"), IsEmpty());
  // An unclosed bracket cannot be compiled as a regular expression; the caller gets an exception
  // that quotes the pattern, not an empty list that would look like "no match".
  EXPECT_THAT(
      [&] {
        UVonrBlueprintLib::listMatchingActors(world_, "Cube[");
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("'Cube[' is not a valid")));
}

TEST_F(ActorLookup, AssetRegistryByClass) {
  const std::vector<std::string> worlds = UVonrBlueprintLib::ListWorldsInRegistry();
  EXPECT_THAT(worlds, Contains("Empty"));
  EXPECT_THAT(worlds, Contains("Second"));
  EXPECT_THAT(worlds, Not(Contains("Cube")));

  engine::UStaticMesh* chair = UVonrBlueprintLib::findStaticMeshAsset("SM_Chair");
  ASSERT_NE(chair, nullptr);
  EXPECT_EQ(chair->GetName(), "SM_Chair");
  // SK_Walker is a skinned mesh, so the search for static meshes passes over it.
  EXPECT_EQ(UVonrBlueprintLib::findStaticMeshAsset("SK_Walker"), nullptr);
}

TEST_F(ActorLookup, CheckedLoadsFailLoudly) {
  EXPECT_NE(UVonrBlueprintLib::loadClassChecked("/Game/Blueprints/BP_Box"), nullptr);
  EXPECT_NE(UVonrBlueprintLib::loadObjectChecked("/Game/Meshes/Cube"), nullptr);
  // Unlike the find functions, which give null on a miss, the checked loads throw, and the message
  // carries the path that was asked for.
  EXPECT_THAT(
      [] {
        UVonrBlueprintLib::loadClassChecked("/Game/Nope");
      },
      ThrowsMessage<std::invalid_argument>("Failed to load asset class - /Game/Nope"));
  EXPECT_THAT(
      [] {
        UVonrBlueprintLib::loadObjectChecked("/Game/Gone");
      },
      ThrowsMessage<std::invalid_argument>("Failed to load asset object - /Game/Gone"));
  // One line per prefix: the later failure replaced the earlier one.
  EXPECT_THAT(screenTexts(*engine_), ElementsAre("Load: Failed to load asset object - /Game/Gone"));
}

TEST_F(ActorLookup, SceneAndAssetMapsIgnoreLetterCase) {
  SceneObjectMap scene;
  buildSceneObjectMap(world_, scene);
  // The map lookup must lead to the very same actor object as the fixture's search, so pointers
  // are compared, not names.
  EXPECT_EQ(findMappedActor(world_, scene, "cube"), actor("Cube"));
  EXPECT_EQ(findMappedActor(world_, scene, "CUBE1"), actor("Cube1"));
  EXPECT_EQ(scene.count("Hills"), 1u);

  AssetMap assets;
  loadAssetDatabase(assets);
  // Two meshes named Cube: the one the registry lists last stays.
  EXPECT_EQ(assets.at("cube").ObjectPath, "/Game/Props/Cube.Cube");
  // The asset map takes in blueprints as well as static meshes, but leaves skinned meshes out.
  EXPECT_EQ(assets.count("BP_Box"), 1u);
  EXPECT_EQ(assets.count("SK_Walker"), 0u);
  EXPECT_THAT(screenTexts(*engine_), Contains("Asset database ready!"));
}

TEST_F(ActorLookup, LoadLevelTravelsOnlyToAnotherLevelOnDisk) {
  // The open level (by name or package, any case), an empty name and an unknown one.
  for (const char* name : {"Empty", "empty", "/Game/Maps/Empty", "", "Nowhere"}) {
    // A refused name must both return false and leave no travel queued; checking the return value
    // alone would miss a travel that was started anyway.
    EXPECT_FALSE(UVonrBlueprintLib::loadLevel(world_, name)) << name;
    EXPECT_FALSE(engine_->IsTravelPending()) << name;
  }
  EXPECT_TRUE(UVonrBlueprintLib::loadLevel(world_, "second"));
  // The travel waits for the end of the frame.
  EXPECT_EQ(engine_->GetWorld()->GetMapName(), "Empty");
  // One tick carries out the pending travel. The world is fetched from engine_ again afterwards,
  // as world_ was obtained for the level that was open before.
  engine_->Tick();
  EXPECT_EQ(engine_->GetWorld()->GetMapName(), "Second");
}

TEST_F(ActorLookup, ConsoleCommandsNeedAPlayerController) {
  EXPECT_TRUE(UVonrBlueprintLib::RunConsoleCommand(world_, "r.CustomDepth 3"));
  // True means that the command was handed on, not that it is known: an unknown command gives true
  // as well.
  EXPECT_TRUE(UVonrBlueprintLib::RunConsoleCommand(world_, "NoSuchCommand 1"));
  EXPECT_FALSE(UVonrBlueprintLib::RunConsoleCommand(nullptr, "r.CustomDepth 3"));
}

// Blueprints reach the static functions by name.
TEST_F(ActorLookup, FunctionsCallableByName) {
  std::unique_ptr<engine::UObject> library = UVonrBlueprintLib::StaticClass()->Construct();
  ASSERT_NE(library, nullptr);
  // The world is cast to its base pointer and the text wrapped in std::string so that each
  // argument has exactly the type FValue is to hold.
  const std::optional<engine::FValue> ran = library->CallFunction(
      "RunConsoleCommand", {static_cast<engine::UObject*>(world_), std::string("r.CustomDepth 3")});
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(std::get<bool>(*ran), true);
  // The first two arguments are joined into "Speed: 4"; the third, 2, is the level, which the
  // colour check below ties to Failure.
  ASSERT_TRUE(library->CallFunction("LogMessage",
                                    {std::string("Speed: "), std::string("4"), int64_t{2}, 12.5}));
  EXPECT_THAT(screenTexts(*engine_), ElementsAre("Speed: 4"));
  EXPECT_EQ(engine_->OnScreenMessages().Snapshot()[0].color,
            logMessageColor(LogDebugLevel::Failure));
}

}  // namespace
}  // namespace qalt
