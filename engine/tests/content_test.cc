/*
 * Checks how content on disk becomes object paths, assets, registry entries and running levels,
 * and how the content folder itself is found. The fixture writes an asset index and an empty level
 * into a temporary folder; a test adds or replaces files and then constructs the engine, which
 * indexes them. Construction alone is enough for loading assets and querying the registry, while
 * tests that look at a world also call Start. The path and folder search tests need no engine, and
 * the final test runs the level from the source content folder instead of a temporary one.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/assets/asset_loader.h"
#include "engine/assets/data_assets.h"
#include "engine/assets/material.h"
#include "engine/assets/object_path.h"
#include "engine/assets/static_mesh.h"
#include "engine/assets/texture.h"
#include "engine/core/engine_log.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/runtime/content_paths.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Members are destroyed in reverse order of declaration, so the engine goes before the content
// folder object it was built on. Keep engine_ declared last.
class ContentTest : public ::testing::Test {
 protected:
  // Constructs the engine without starting it; a test that needs a world calls Start itself. Files
  // the index must know have to be written before this call. A second call would construct the new
  // engine while the old one still exists, because make_unique finishes before the assignment
  // releases the old pointer.
  void StartEngine(const std::string& map = "Empty") {
    engine_ = std::make_unique<UEngine>(testing::TestEngineConfig(content_.Root(), map));
  }
  // "Empty" is the default map of StartEngine, so its file has to be there for tests that name no
  // level. A test may write assets.json again to replace this index, as long as it does so before
  // StartEngine.
  void SetUp() override {
    content_.Write("assets.json", testing::kBasicAssets);
    content_.Write("Maps/Empty.json", testing::kEmptyLevel);
  }
  testing::TempContent content_;
  std::unique_ptr<UEngine> engine_;
};

TEST(FObjectPath, EveryWrittenFormReducesToOneKey) {
  // The class prefix and the quotes fall away, and a path without an object name gets the last
  // part of its package as that name.
  EXPECT_EQ(ParseObjectPath("Blueprint'/Vonrel/Blueprints/BP_PIPCamera'").ObjectPath(),
            "/Vonrel/Blueprints/BP_PIPCamera.BP_PIPCamera");
  EXPECT_EQ(ParseObjectPath("/Vonrel/HUDAssets/X").ObjectPath(), "/Vonrel/HUDAssets/X.X");
  // The _C ending is taken off the key and kept as the generated_class flag, so a blueprint and
  // its class share one key.
  const FObjectPath cls =
      ParseObjectPath("Class'/Vonrel/Blueprints/BP_FlyingPawn.BP_FlyingPawn_C'");
  EXPECT_TRUE(cls.generated_class);
  EXPECT_EQ(cls.ObjectPath(), "/Vonrel/Blueprints/BP_FlyingPawn.BP_FlyingPawn");
  EXPECT_EQ(cls.PackagePath(), "/Vonrel/Blueprints");
  // A bare name without a leading folder is no package path, which callers can tell by the empty
  // package.
  EXPECT_TRUE(ParseObjectPath("Cube").package.empty());
}

TEST_F(ContentTest, LevelSpawnsItsActorsInFileOrderWithTheirComponents) {
  content_.Write("Maps/Town.json", R"({
    "world_settings": {"world_to_meters": 50, "time_dilation": 2},
    "actors": [
      {"class": "StaticMeshActor", "name": "Zed", "location": [0, 0, 100], "tags": ["Block"],
       "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube",
                       "stencil": 300, "collision": "BlockAll"},
                      {"name": "Extra", "class": "StaticMeshComponent",
                       "mesh": "/Game/Meshes/Plane", "location": [0, 0, 60],
                       "responses": {"Visibility": "Ignore"}}]},
      {"class": "/Game/Blueprints/BP_Box", "name": "Alpha", "location": [500, 0, 50]},
      {"class": "DirectionalLight", "name": "Sun"},
      {"class": "SkySphere", "name": "Sky", "properties": {"Directional light actor": "Sun"}}
    ]})");
  // The level was written first because the engine finds levels when it is constructed, not when
  // the map is asked for.
  StartEngine("Town");
  ASSERT_TRUE(engine_->Start());
  UWorld* world = engine_->GetWorld();
  std::vector<std::string> names;
  for (AActor* a : world->GetActors()) names.push_back(a->GetName());
  // World settings first, then the file, then the game framework.
  EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 5),
              ElementsAre("WorldSettings", "Zed", "Alpha", "Sun", "Sky"));
  EXPECT_FLOAT_EQ(world->GetWorldSettings()->WorldToMeters, 50);
  EXPECT_FLOAT_EQ(world->GetEffectiveTimeDilation(), 2);

  auto* zed = Cast<AStaticMeshActor>(world->FindActorByName("Zed"));
  ASSERT_NE(zed, nullptr);
  // The level spells the tag "Block"; the lookup ignores case.
  EXPECT_TRUE(zed->ActorHasTag("block"));
  UStaticMeshComponent* mesh = zed->GetStaticMeshComponent();
  // The level asks for 300, which is clamped to the top of the 0 to 255 range. Keeping just the
  // low eight bits would have given 44.
  EXPECT_EQ(mesh->GetCustomDepthStencilValue(), 255);
  // The level sets only a stencil value, yet custom depth rendering has to be on as well.
  EXPECT_TRUE(mesh->bRenderCustomDepth);
  EXPECT_FLOAT_EQ(mesh->GetMaterial(0)->GetBaseColor().R, 1.0f);
  auto* extra = Cast<UPrimitiveComponent>(zed->FindComponentByName("Extra"));
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->GetCollisionResponseToChannel(ECC_Visibility), ECR_Ignore);
  // A component's location in the file is relative to its actor: the actor stands at height 100
  // and the component 60 above it, which makes 160 in the world.
  EXPECT_TRUE(extra->GetComponentLocation().Equals({0, 0, 160}));

  AActor* alpha = world->FindActorByName("Alpha");
  ASSERT_NE(alpha, nullptr);
  // The level names the blueprint without the _C ending, but the actor's class is the generated
  // one, whose name carries it.
  EXPECT_EQ(alpha->GetClass()->GetName(), "BP_Box_C");
  EXPECT_TRUE(alpha->IsA<AStaticMeshActor>());
  // Alpha's entry in the level lists no components, so the 7 has to come from the blueprint.
  EXPECT_EQ(Cast<AStaticMeshActor>(alpha)->GetStaticMeshComponent()->GetCustomDepthStencilValue(),
            7);

  auto* sky = Cast<ASkySphere>(world->FindActorByName("Sky"));
  ASSERT_NE(sky, nullptr);
  // The file gives the light by name and the property ends up as a pointer to that actor. Sun is
  // listed before Sky, so this covers only a reference to an actor already read.
  EXPECT_EQ(sky->DirectionalLightActor, world->FindActorByName("Sun"));
}

// Loads broken levels into a running engine. A failed load has to return false, name both the file
// and the reason, and leave the current world in place, which also lets the cases run one after
// another on the same engine.
TEST_F(ContentTest, BadLevelsFailWithTheirReason) {
  struct Case {
    const char* level;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"actors": [{"class": "Ghost"}]})", "\"Ghost\" is not an actor class"},
      {R"({"actors": [{"class": "Actor", "name": "A"}, {"class": "Actor", "name": "A"}]})",
       "the name A is used twice"},
      {R"({"actors": [{"class": "Actor", "location": [1, 2]}]})",
       "\"location\" is [1,2], expected three numbers"},
      {R"({"actors": [{"class": "StaticMeshActor", "components":
          [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Nope"}]}]})",
       "\"mesh\" names /Game/Meshes/Nope, which cannot be loaded: no such asset in the content "
       "index"},
      {R"({"world_settings": {"world_to_meters": 0}})", "expected a positive number"},
      {R"([1, 2])", "must hold an object"},
      {R"({"actors": )", "is not valid JSON"},
  };
  content_.Write("Maps/Bad.json", "{}");  // indexed at start, rewritten per case
  StartEngine();
  ASSERT_TRUE(engine_->Start());
  const std::string file = content_.Root() + "/Maps/Bad.json";
  for (const Case& c : cases) {
    content_.Write("Maps/Bad.json", c.level);
    EXPECT_FALSE(engine_->LoadMap("Bad")) << c.level;
    EXPECT_THAT(engine_->GetLoadError(), HasSubstr(file));
    EXPECT_THAT(engine_->GetLoadError(), HasSubstr(c.reason));
    EXPECT_EQ(engine_->GetWorld()->GetMapName(), "Empty");
  }
  // A level missing from the index fails before there is a file to blame, so the message holds the
  // name that was asked for.
  EXPECT_FALSE(engine_->LoadMap("Nowhere"));
  EXPECT_THAT(engine_->GetLoadError(), HasSubstr("no level named Nowhere"));

  // A travel to a level that cannot load keeps the world; with nobody to tell, the log says why.
  std::vector<std::string> logged;
  // The sink writes to a local vector by reference, so it must be removed before that vector goes
  // out of scope.
  const int sink = AddLogSink([&](const FLogLine& line) {
    logged.push_back(line.text);
  });
  // Bad.json still holds the last case, the cut-off JSON. OpenLevel returns true all the same, so
  // its result does not tell whether the level can load; the outcome is checked after the Tick.
  ASSERT_TRUE(engine_->OpenLevel("Bad"));
  engine_->Tick();
  RemoveLogSink(sink);
  EXPECT_EQ(engine_->GetWorld()->GetMapName(), "Empty");
  ASSERT_FALSE(logged.empty());
  // Looking at the last line requires that nothing else is logged after the failure.
  EXPECT_THAT(logged.back(), HasSubstr("cannot open level Bad: level file " + file));
}

TEST_F(ContentTest, AssetsLoadOnceAndUnknownOnesGiveNull) {
  StartEngine();
  auto* cube = LoadObject<UStaticMesh>("StaticMesh'/Game/Meshes/Cube.Cube'");
  ASSERT_NE(cube, nullptr);
  // Comparing pointers shows that both spellings lead to one loaded object, not to two equal
  // copies.
  EXPECT_EQ(cube, LoadObject<UStaticMesh>("/Game/Meshes/Cube"));
  // Six faces of two triangles each make 12.
  EXPECT_EQ(cube->NumTriangles(), 12u);
  EXPECT_TRUE(cube->GetBoundingBox().Max.Equals({50, 50, 50}));
  EXPECT_EQ(cube->GetName(), "Cube");
  EXPECT_EQ(LoadObject("/Game/Meshes/Missing"), nullptr);
  EXPECT_EQ(LoadClass("/Game/Blueprints/BP_Missing"), nullptr);
  EXPECT_EQ(LoadClass("NoSuchClass"), nullptr);
  auto* slippery = LoadObject<UPhysicalMaterial>("/Game/Data/Slippery");
  ASSERT_NE(slippery, nullptr);
  EXPECT_FLOAT_EQ(slippery->Friction, 0.1f);
  // A /Script/ path names a native class, so the result is the very object StaticClass returns.
  EXPECT_EQ(LoadClass("/Script/Engine.StaticMeshActor"), AStaticMeshActor::StaticClass());
  UClass* box = LoadClass("Class'/Game/Blueprints/BP_Box.BP_Box_C'");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box, LoadClass("Blueprint'/Game/Blueprints/BP_Box'"));
  EXPECT_TRUE(box->IsChildOf(AStaticMeshActor::StaticClass()));
}

TEST_F(ContentTest, RegistryQueriesByClassExactlyOrWithSubclasses) {
  StartEngine();
  const FAssetRegistry& registry = engine_->GetAssetRegistry();
  std::vector<std::string> meshes;
  for (const FAssetData& a : registry.GetAssetsByClass("StaticMesh")) meshes.push_back(a.AssetName);
  EXPECT_THAT(meshes, ElementsAre("Cube", "Plane"));
  FARFilter filter;
  // An exact query finds nothing because no asset has the class DataAsset itself. Slippery belongs
  // to a subclass and turns up only once bRecursiveClasses is set.
  filter.ClassNames = {"DataAsset"};
  EXPECT_TRUE(registry.GetAssets(filter).empty());
  filter.bRecursiveClasses = true;
  ASSERT_EQ(registry.GetAssets(filter).size(), 1u);
  EXPECT_EQ(registry.GetAssets(filter)[0].ObjectPath, "/Game/Data/Slippery.Slippery");
  const auto worlds = registry.GetAssetsByClass("World");
  ASSERT_EQ(worlds.size(), 1u);
  // Level files are listed as assets of class World, with the package path made from their place
  // under the content folder: Maps/Empty.json becomes /Game/Maps/Empty.
  EXPECT_EQ(worlds[0].PackageName, "/Game/Maps/Empty");
  // The name comes back in the spelling of the file, whatever the case or form of the question.
  EXPECT_EQ(registry.FindLevelName("empty"), "Empty");
  EXPECT_EQ(registry.FindLevelName("/Game/Maps/Empty"), "Empty");
  EXPECT_TRUE(registry.FindLevelFile("Elsewhere").empty());
}

TEST_F(ContentTest, ObjMeshesAndPngTexturesLoadFromFiles) {
  // The second face uses the fourth vertex, so the mesh reaches 100 along all three axes; the
  // scale of 2 in the index turns that into the expected 200.
  content_.Write("Meshes/tri.obj", "v 0 0 0\nv 100 0 0\nv 0 100 0\nv 0 0 100\nf 1 2 3\nf 1 3 4\n");
  content_.Write("assets.json", R"({
    "/Game/Meshes/Tri": {"class": "StaticMesh", "file": "Meshes/tri.obj", "scale": 2},
    "/Game/Meshes/Bad": {"class": "StaticMesh", "file": "Meshes/none.obj"}})");
  StartEngine();
  auto* tri = LoadObject<UStaticMesh>("/Game/Meshes/Tri");
  ASSERT_NE(tri, nullptr);
  EXPECT_EQ(tri->NumTriangles(), 2u);
  EXPECT_TRUE(tri->GetBoundingBox().Max.Equals({200, 200, 200}));
  // The index lists this mesh but its file does not exist. Constructing the engine still succeeds,
  // and the failure shows as null at load time.
  EXPECT_EQ(LoadObject("/Game/Meshes/Bad"), nullptr);
  // The file exists but holds no image, which also gives null.
  EXPECT_EQ(ImportFileAsTexture2D(content_.Root() + "/Meshes/tri.obj"), nullptr);
}

TEST_F(ContentTest, MissingContentNamesThePlacesTried) {
  FEngineConfig config;
  config.content_root = content_.Root() + "/nowhere";
  EXPECT_THAT(
      [&] {
        // The throw has to come from the constructor, as Start is never called.
        UEngine e(config);
      },
      ::testing::ThrowsMessage<std::runtime_error>(
          HasSubstr("no content folder with an assets.json")));
}

// Content folders "variable", "build" and "bin/Content" (beside the executable in "bin/"), each
// present or not, and which one the search takes.
TEST(ContentSearch, TakesTheVariableThenTheBuildsContentThenTheExecutablesNeighbours) {
  struct Case {
    const char* name;
    bool variable, build, beside;
    const char* found;  // relative to the root; empty: the search fails
  };
  const Case cases[] = {
      {"all three", true, true, true, "variable"},
      {"no variable", false, true, true, "build"},
      {"only beside the executable", false, false, true, "bin/Content"},
      {"none", false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps the files of the case before from being found.
    testing::TempContent root;
    FContentSearch search;
    search.executable_dir = root.Root() + "/bin";
    search.build_content = root.Root() + "/build";
    // The variable is set only when its folder has content, whereas the other two places are
    // always set and may be empty. Setting it to a folder without assets is an error of its own,
    // covered by the next test.
    if (c.variable) {
      search.variable = root.Root() + "/variable";
      root.Write("variable/assets.json", "{}");
    }
    if (c.build) {
      root.Write("build/assets.json", "{}");
    }
    if (c.beside) {
      root.Write("bin/Content/assets.json", "{}");
    }
    if (*c.found != '\0') {
      EXPECT_EQ(FindContentRoot(search), root.Root() + "/" + c.found);
      continue;
    }
    try {
      FindContentRoot(search);
      ADD_FAILURE() << "found content where there is none";
    } catch (const std::runtime_error& error) {
      const std::string text = error.what();
      // The executable's folder gives two places to try, Content inside it and Content beside it.
      // With the executable in bin, these are bin/Content and then Content at the root.
      EXPECT_THAT(text, HasSubstr("tried " + root.Root() + "/build, " + root.Root() +
                                  "/bin/Content, " + root.Root() + "/Content"));
      EXPECT_THAT(text, HasSubstr("set QALT_CONTENT_DIR to the folder that holds it"));
    }
  }
}

// The build folder does hold content here, yet the search must not fall back to it: a variable
// that is set but wrong is reported, so a mistyped path cannot silently select other content.
TEST(ContentSearch, AVariableNamingAFolderWithoutAssetsIsRefusedByName) {
  testing::TempContent root;
  root.Write("build/assets.json", "{}");
  FContentSearch search;
  search.variable = root.Root() + "/Maps";
  search.build_content = root.Root() + "/build";
  search.executable_dir = root.Root();
  EXPECT_THAT(
      [&] {
        FindContentRoot(search);
      },
      ::testing::ThrowsMessage<std::runtime_error>(HasSubstr(
          "QALT_CONTENT_DIR is \"" + root.Root() + "/Maps\", which holds no assets.json")));
}

TEST(QaltLevel, ShipsAGroundAndNamedBlocks) {
  UEngine engine(testing::TestEngineConfig(QALT_SOURCE_CONTENT_DIR, "Qalt", 0));
  ASSERT_TRUE(engine.Start());
  UWorld* world = engine.GetWorld();
  EXPECT_EQ(world->GetMapName(), "Qalt");
  for (const char* name : {"Ground", "Cube", "Wall", "Tower", "Ball"}) {
    auto* actor = Cast<AStaticMeshActor>(world->FindActorByName(name));
    ASSERT_NE(actor, nullptr) << name;
    EXPECT_NE(actor->GetStaticMeshComponent()->GetStaticMesh(), nullptr) << name;
  }
  EXPECT_FALSE(world->GetActorsOfClass<APlayerStart>().empty());
  EXPECT_NE(world->GetFirstPlayerController(), nullptr);
  ASSERT_NE(world->GetWorldSettings(), nullptr);
  EXPECT_FLOAT_EQ(world->GetWorldSettings()->WorldToMeters, 100);
  // Nothing is checked afterwards; the shipped level just has to get through one tick.
  engine.Tick();
}

}  // namespace
}  // namespace engine
