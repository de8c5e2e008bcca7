/*
 * Runs the scene appearance operations against a small engine started on temporary content:
 * materials on mesh slots, textures from image files, texture swaps by tag, and light intensity.
 * The fixture writes the assets and level, starts the engine and builds the object map, so each
 * test begins with fresh actors. A test calls an operation, then reads the effect back from the
 * mesh components, the light component or the on-screen messages. Refused calls matter as much as
 * successful ones: several tests check that a failure leaves the slots as they were.
 */
#include "Source/World/scene_appearance_ops.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/World/texture_shuffle_actor.h"
#include "Source/tests/screen_texts.h"
#include "Source/vonrel_registration.h"
#include "engine/assets/asset_loader.h"
#include "engine/assets/material.h"
#include "engine/assets/texture.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/render/image_wrapper.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::screenTexts;

// Both slots of the mesh start with the same grey material, so a change to one slot shows up
// against the other. SetUp writes rock.png, the file behind the Rock texture.
const char* kAssets = R"({
  "/Game/Meshes/TwoSlots": {"class": "StaticMesh", "primitive": "box", "size": [100, 100, 100],
                            "materials": ["/Game/Materials/Grey", "/Game/Materials/Grey"]},
  "/Game/Materials/Grey": {"class": "Material", "base_color": [0.5, 0.5, 0.5, 1]},
  "/Game/Materials/Red": {"class": "Material", "base_color": [1, 0, 0, 1]},
  "/Game/Textures/Rock": {"class": "Texture2D", "file": "rock.png"},
  "/Vonrel/HUDAssets/DomainRandomizationMaterial": {"class": "Material"}
})";

// Crate has two mesh components so that tests can tell "every mesh" from "the first mesh". PlainAB
// carries the same tags as ShuffleAB but is of another class, and ShuffleA has its tag in upper
// case, to test the class filter and the letter case of swapTextures.
const char* kLevel = R"({"actors": [
  {"class": "StaticMeshActor", "name": "Crate", "tags": ["Box"],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/TwoSlots"},
                  {"name": "Lid", "class": "StaticMeshComponent",
                   "mesh": "/Game/Meshes/TwoSlots"}]},
  {"class": "Light", "name": "Lamp"},
  {"class": "TextureShuffleActor", "name": "ShuffleAB", "tags": ["a", "b"],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/TwoSlots"}]},
  {"class": "StaticMeshActor", "name": "PlainAB", "tags": ["a", "b"]},
  {"class": "TextureShuffleActor", "name": "ShuffleA", "tags": ["A"],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/TwoSlots"}]}
]})";

// Two pixels, red and blue.
std::vector<uint8_t> pngBytes() {
  // Four bytes per pixel, so the blue byte of the second pixel is at index 4 + 2 = 6, the one the
  // image test reads.
  const uint8_t rgba[] = {255, 0, 0, 255, 0, 0, 255, 255};
  return engine::EncodePngRgba8(rgba, sizeof(rgba), 2, 1);
}

class SceneAppearance : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    // The content has to be on disk before the engine starts, because the world is used right
    // after Start.
    content_.Write("assets.json", kAssets);
    content_.Write("Maps/Empty.json", kLevel);
    const std::vector<uint8_t> png = pngBytes();
    content_.Write("rock.png", std::string(png.begin(), png.end()));
    // A file that exists and has an image extension but cannot be decoded, as opposed to a path
    // with no file at all.
    content_.Write("notes.png", "not an image");
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    buildSceneObjectMap(world_, map_);
    domain_material_ =
        engine::LoadObject<engine::UMaterial>("/Vonrel/HUDAssets/DomainRandomizationMaterial");
    ASSERT_NE(domain_material_, nullptr);
  }

  // Returns the material in one slot of each mesh component, so Crate gives two entries. The name
  // must be that of an actor in the level, since the lookup result is dereferenced directly.
  std::vector<engine::UMaterialInterface*> slotMaterials(const std::string& actor, int slot) const {
    std::vector<engine::UMaterialInterface*> out;
    for (auto* mesh :
         world_->FindActorByName(actor)->GetComponentsOfClass<engine::UStaticMeshComponent>()) {
      out.push_back(mesh->GetMaterial(slot));
    }
    return out;
  }

  std::string file(const std::string& name) const { return content_.Root() + "/" + name; }

  // Members are destroyed in reverse order, so the engine goes before the content it was started
  // on. The world, actor and material pointers do not own anything.
  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
  SceneObjectMap map_;
  engine::UMaterial* domain_material_ = nullptr;
};

TEST_F(SceneAppearance, AMaterialGoesOnTheSlotOfEveryMeshOfTheActorFoundByTag) {
  // The checks below compare pointers, which works because loading a path again gives the object
  // the meshes already hold.
  auto* red = engine::LoadObject<engine::UMaterial>("/Game/Materials/Red");
  auto* grey = engine::LoadObject<engine::UMaterial>("/Game/Materials/Grey");
  map_.clear();  // found by tag, without the map
  EXPECT_TRUE(setObjectMaterial(world_, map_, "Box", "/Game/Materials/Red", 1));
  EXPECT_THAT(slotMaterials("Crate", 1), ElementsAre(red, red));
  EXPECT_THAT(slotMaterials("Crate", 0), ElementsAre(grey, grey));

  // With the map empty, "crate" matches neither the tag nor the exact name. The image test finds
  // the same text through the map, where letter case does not count.
  EXPECT_FALSE(setObjectMaterial(world_, map_, "crate", "/Game/Materials/Grey", 1));
  EXPECT_THAT(screenTexts(*engine_),
              ElementsAre("Cannot find specified actor for domain randomization"));
  // The exact name still finds the actor without the map, so these two calls fail on the material:
  // one path names no asset, the other names a texture.
  EXPECT_FALSE(setObjectMaterial(world_, map_, "Crate", "/Game/Materials/Nothing", 1));
  EXPECT_FALSE(setObjectMaterial(world_, map_, "Crate", "/Game/Textures/Rock", 1));
  // Three calls have failed by now, yet one line is on screen: a newer message takes the place of
  // the older one.
  EXPECT_THAT(screenTexts(*engine_),
              ElementsAre("Cannot find specified material for domain randomization"));
  EXPECT_THAT(slotMaterials("Crate", 1), ElementsAre(red, red));
}

TEST_F(SceneAppearance, AnImageFileBecomesTheTextureOfANewInstancePerMesh) {
  ASSERT_TRUE(
      setObjectMaterialFromTexture(world_, map_, domain_material_, "crate", file("rock.png"), 0));
  const std::vector<engine::UMaterialInterface*> slots = slotMaterials("Crate", 0);
  ASSERT_EQ(slots.size(), 2u);
  // Each component needs its own instance; a shared one would tie the texture of both meshes
  // together.
  EXPECT_NE(slots[0], slots[1]);
  for (engine::UMaterialInterface* slot : slots) {
    auto* instance = engine::Cast<engine::UMaterialInstanceDynamic>(slot);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetParent(), domain_material_);
    engine::UTexture* texture = nullptr;
    ASSERT_TRUE(instance->GetTextureParameterValue("TextureParameter", texture));
    auto* image = engine::Cast<engine::UTexture2D>(texture);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetSizeX(), 2);
    EXPECT_EQ(image->GetPixels()[6], 255);  // the second pixel is blue
  }
}

TEST_F(SceneAppearance, WithoutAnImageOrTheMaterialNothingChanges) {
  const std::vector<engine::UMaterialInterface*> before = slotMaterials("Crate", 0);
  struct Case {
    const char* what;
    engine::UMaterialInterface* material;
    std::string path;
    const char* line;
  };
  const Case cases[] = {
      {"missing file", domain_material_, file("none.png"),
       "Cannot find material for domain randomization"},
      {"not an image", domain_material_, file("notes.png"),
       "Cannot find material for domain randomization"},
      {"no material", nullptr, file("rock.png"), "Cannot find material for domain randomization"},
  };
  for (const Case& c : cases) {
    // All three cases expect the same text, so a line left from the previous case would hide a
    // missing message.
    engine_->ClearOnScreenDebugMessages();
    EXPECT_FALSE(setObjectMaterialFromTexture(world_, map_, c.material, "Crate", c.path, 0))
        << c.what;
    EXPECT_THAT(screenTexts(*engine_), ElementsAre(c.line)) << c.what;
    EXPECT_EQ(slotMaterials("Crate", 0), before) << c.what;
  }
  // The material and image are valid here, so the unknown actor is the only reason to refuse.
  EXPECT_FALSE(
      setObjectMaterialFromTexture(world_, map_, domain_material_, "Nobody", file("rock.png"), 0));
  EXPECT_THAT(screenTexts(*engine_),
              ElementsAre("Cannot find specified actor for domain randomization"));
}

TEST_F(SceneAppearance, TagTextsSplitAtCommasAndTrimBothEnds) {
  struct Case {
    const char* text;
    std::vector<std::string> tags;
  };
  // Empty pieces are kept: "a," gives "a" and "", and an empty text gives one empty tag rather
  // than no tags.
  const Case cases[] = {
      {"a, b", {"a", "b"}},     {" a ,b ", {"a", "b"}}, {"", {""}},
      {"a,,b", {"a", "", "b"}}, {"solo", {"solo"}},     {"a,", {"a", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitTags(c.text), c.tags) << c.text;
  }
}

TEST_F(SceneAppearance, TexturesSwapOnShuffleActorsCarryingEveryTag) {
  // The level sets neither a material nor textures on these actors, so the test supplies both
  // before swapping.
  for (auto* actor : world_->GetActorsOfClass<ATextureShuffleActor>()) {
    actor->DynamicMaterial = domain_material_;
    actor->SwappableTextures = {engine::LoadObject<engine::UTexture>("/Game/Textures/Rock")};
  }
  // The numbers are the texture, component and material ids. ShuffleA lacks the tag b and PlainAB
  // is not a shuffle actor, which leaves one name.
  EXPECT_THAT(swapTextures(world_, "a, b", 0, 0, 1), ElementsAre("ShuffleAB"));
  EXPECT_NE(engine::Cast<engine::UMaterialInstanceDynamic>(slotMaterials("ShuffleAB", 1)[0]),
            nullptr);
  // Tags ignore letter case.
  EXPECT_THAT(swapTextures(world_, "a", 0, 0, 0), ElementsAre("ShuffleAB", "ShuffleA"));
  // An empty text asks for the tag "", which no actor carries, so it selects nothing instead of
  // everything. The trailing comma in the next call adds the same empty tag to "a".
  EXPECT_THAT(swapTextures(world_, "", 0, 0, 0), IsEmpty());
  EXPECT_THAT(swapTextures(world_, "a,", 0, 0, 0), IsEmpty());
  EXPECT_THAT(swapTextures(world_, "c", 0, 0, 0), IsEmpty());
}

TEST_F(SceneAppearance, ALightIsFoundInTheMapInAnyLetterCase) {
  // The direct lookup uses the exact name; the call under test has to reach the same light through
  // the map.
  auto* lamp = engine::Cast<engine::ALight>(world_->FindActorByName("Lamp"));
  EXPECT_TRUE(setLightIntensity(world_, map_, "LAMP", 2.5f));
  EXPECT_FLOAT_EQ(lamp->GetLightComponent()->Intensity, 2.5f);
  EXPECT_FALSE(setLightIntensity(world_, map_, "Nothing", 1.0f));
  // A mapped actor without the function.
  EXPECT_FALSE(setLightIntensity(world_, map_, "Crate", 1.0f));
}

}  // namespace
}  // namespace qalt
