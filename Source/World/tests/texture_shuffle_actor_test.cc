/*
 * Tests the texture shuffle actor at two levels. The first fixture builds a tiny level and calls
 * SwapTexture directly, checking how ids are reduced, when the slot cache is built and which
 * material instance each slot holds. The second plays the shipped shuffle level on copied assets
 * and goes through swapTextures, judging the result by the surface colour. In both, the actor
 * needs its material and textures before a swap can show anything.
 */
#include "Source/World/texture_shuffle_actor.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Source/World/scene_appearance_ops.h"
#include "Source/vonrel_registration.h"
#include "engine/assets/asset_loader.h"
#include "engine/assets/material.h"
#include "engine/assets/texture.h"
#include "engine/core/engine_log.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

const char* kAssets = R"({
  "/Game/Meshes/TwoSlots": {"class": "StaticMesh", "primitive": "box", "size": [100, 100, 100],
                            "materials": ["/Game/Materials/Grey", "/Game/Materials/Grey"]},
  "/Game/Materials/Grey": {"class": "Material", "base_color": [0.5, 0.5, 0.5, 1]},
  "/Game/Materials/Shuffle": {"class": "Material"}
})";

// Shuffler has one mesh component with two material slots; the id arithmetic in the tests rests on
// these counts.
const char* kLevel = R"({"actors": [
  {"class": "TextureShuffleActor", "name": "Shuffler",
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/TwoSlots"}]},
  {"class": "TextureShuffleActor", "name": "NoSlots"}
]})";

class TextureShuffle : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    content_.Write("assets.json", kAssets);
    content_.Write("Maps/Empty.json", kLevel);
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    for (int i = 0; i < 3; ++i) {
      textures_.push_back(std::make_unique<engine::UTexture2D>());
      // One pixel each, with red values 0, 80 and 160. The tests tell the textures apart by
      // pointer, not by colour.
      textures_.back()->SetPixels(1, 1, {static_cast<uint8_t>(80 * i), 0, 0, 255});
    }
    shuffler_ = prepared("Shuffler");
  }

  // Gives the named actor the material and all three textures, which the level leaves unset. A
  // missing actor is reported as a failure and returned as null.
  ATextureShuffleActor* prepared(const std::string& name) {
    auto* actor = engine::Cast<ATextureShuffleActor>(engine_->GetWorld()->FindActorByName(name));
    EXPECT_NE(actor, nullptr) << name;
    if (actor != nullptr) {
      actor->DynamicMaterial = engine::LoadObject<engine::UMaterial>("/Game/Materials/Shuffle");
      for (const auto& texture : textures_) {
        actor->SwappableTextures.push_back(texture.get());
      }
    }
    return actor;
  }

  // The texture the slot's instance shows; null when the slot has no instance.
  const engine::UTexture* shownTexture(const ATextureShuffleActor* actor, size_t slot) const {
    // The instance list is empty until a swap has sized it, and at() throws for a slot outside it,
    // so call this after a swap that reached the slot.
    engine::UMaterialInstanceDynamic* instance = actor->DynamicMaterialInstances.at(slot);
    engine::UTexture* texture = nullptr;
    if (instance != nullptr) {
      instance->GetTextureParameterValue("TextureParameter", texture);
    }
    return texture;
  }

  engine::UMaterialInterface* slotMaterial(const ATextureShuffleActor* actor, int slot) const {
    return actor->GetStaticMeshComponent()->GetMaterial(slot);
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  // The fixture owns the textures; actors are handed plain pointers to them.
  std::vector<std::unique_ptr<engine::UTexture2D>> textures_;
  ATextureShuffleActor* shuffler_ = nullptr;
};

TEST_F(TextureShuffle, IdsAreReducedAndASlotGetsItsInstanceOnFirstUse) {
  engine::UMaterialInterface* original = slotMaterial(shuffler_, 0);
  // Texture 4 of 3 is texture 1; component 5 of 1 is component 0; material 1 of 2 slots.
  shuffler_->SwapTexture(4, 5, 1);
  // The first swap sizes the list for all slots but creates an instance only for the slot it was
  // asked for, so slot 0 stays null and keeps its original material.
  ASSERT_EQ(shuffler_->DynamicMaterialInstances.size(), 2u);
  EXPECT_EQ(shuffler_->DynamicMaterialInstances[0], nullptr);
  EXPECT_EQ(slotMaterial(shuffler_, 0), original);
  EXPECT_EQ(slotMaterial(shuffler_, 1), shuffler_->DynamicMaterialInstances[1]);
  EXPECT_EQ(shuffler_->DynamicMaterialInstances[1]->GetParent(), shuffler_->DynamicMaterial);
  EXPECT_EQ(shownTexture(shuffler_, 1), textures_[1].get());

  // The same slot keeps its instance and only changes its texture.
  engine::UMaterialInstanceDynamic* instance = shuffler_->DynamicMaterialInstances[1];
  // Texture 2 of 3 stays 2, and material 3 of 2 slots is 3 - 2 = 1, the slot used before.
  shuffler_->SwapTexture(2, 0, 3);
  EXPECT_EQ(shuffler_->DynamicMaterialInstances[1], instance);
  EXPECT_EQ(shownTexture(shuffler_, 1), textures_[2].get());
  EXPECT_EQ(shownTexture(shuffler_, 0), nullptr);
}

TEST_F(TextureShuffle, CallsThatCannotSelectAnythingChangeNothing) {
  // Negative ids are refused before the slots are sized.
  for (const auto& ids : std::vector<std::vector<int>>{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}) {
    shuffler_->SwapTexture(ids[0], ids[1], ids[2]);
  }
  // The flag shows how far a call got: still false means it returned before looking at the mesh
  // slots.
  EXPECT_FALSE(shuffler_->MaterialCacheReady);

  // No material slots: a mesh component without a mesh.
  ATextureShuffleActor* bare = prepared("NoSlots");
  bare->SwapTexture(0, 0, 0);
  // With valid ids and textures the cache is built, but it holds no slots, so there is nothing to
  // reduce the material id by and the call ends there.
  EXPECT_TRUE(bare->MaterialCacheReady);
  EXPECT_TRUE(bare->DynamicMaterialInstances.empty());

  // No textures.
  shuffler_->SwappableTextures.clear();
  shuffler_->SwapTexture(0, 0, 0);
  // The texture list is checked before the cache is built, so the flag stays false here, unlike
  // for the actor without slots.
  EXPECT_FALSE(shuffler_->MaterialCacheReady);
}

TEST_F(TextureShuffle, AnActorWithoutMeshComponentsIgnoresEveryCall) {
  // The actor's only mesh component goes before the first swap, so the cache is built from zero
  // components and the component id 7 has nothing to be reduced by.
  shuffler_->GetStaticMeshComponent()->DestroyComponent();
  engine_->Tick();
  shuffler_->SwapTexture(0, 7, 0);
  EXPECT_TRUE(shuffler_->MaterialCacheReady);
  EXPECT_EQ(shuffler_->MeshComponentCount, 0);
  EXPECT_TRUE(shuffler_->DynamicMaterialInstances.empty());
}

TEST_F(TextureShuffle, TheEventIsCalledByName) {
  // Calling by name passes the arguments as 64-bit integers, in the same order as the direct call:
  // texture 1, component 0, material 0.
  EXPECT_TRUE(shuffler_->CallFunction("SwapTexture", {int64_t{1}, int64_t{0}, int64_t{0}}));
  EXPECT_EQ(shownTexture(shuffler_, 0), textures_[1].get());
}

// The shipped level with its texture-shuffle actor, played without the simulator's game mode
// (whose HUD would start a simulation): the shipped asset table and texture files, and the level
// with its game mode left out.
class ShippedTextureShuffleLevel : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    const std::filesystem::path shipped(QALT_SOURCE_CONTENT_DIR);
    const std::filesystem::path root(content_.Root());
    std::filesystem::copy(shipped / "assets.json", root / "assets.json");
    // Without the recursive option, copying a directory takes just the files directly inside it,
    // not its subdirectories.
    std::filesystem::copy(shipped / "Textures", root / "Textures");
    std::ifstream in(shipped / "Maps" / "TextureShuffle.json");
    level_ = nlohmann::ordered_json::parse(in);
    // The game mode has to go before the level is written out, since the engine starts playing
    // that file below.
    level_["world_settings"].erase("game_mode");
    content_.Write("Maps/TextureShuffle.json", level_.dump());
    // Only a placeholder; the refusal test writes the altered level over it before loading.
    content_.Write("Maps/Bad.json", "{}");
    engine_ = std::make_unique<engine::UEngine>(
        engine::testing::TestEngineConfig(content_.Root(), "TextureShuffle"));
    ASSERT_TRUE(engine_->Start());
  }

  // The colour the renderer shows on the cube's first slot.
  engine::FLinearColor cubeColor() const {
    // Reads the colour through the material in the slot, so it follows whatever material or
    // instance the swap puts there.
    return cube()->GetStaticMeshComponent()->GetMaterial(0)->GetSurfaceColor();
  }
  ATextureShuffleActor* cube() const {
    return engine::Cast<ATextureShuffleActor>(engine_->GetWorld()->FindActorByName("ShuffleCube"));
  }

  engine::testing::TempContent content_;
  nlohmann::ordered_json level_;
  std::unique_ptr<engine::UEngine> engine_;
};

TEST_F(ShippedTextureShuffleLevel, ItsActorGetsTwoTexturesThatTheSwapShows) {
  ATextureShuffleActor* shuffler = cube();
  ASSERT_NE(shuffler, nullptr);
  EXPECT_EQ(shuffler->DynamicMaterial,
            engine::LoadObject("/Vonrel/HUDAssets/DomainRandomizationMaterial"));
  ASSERT_EQ(shuffler->SwappableTextures.size(), 2u);
  const auto* red = engine::Cast<engine::UTexture2D>(shuffler->SwappableTextures[0]);
  const auto* blue = engine::Cast<engine::UTexture2D>(shuffler->SwappableTextures[1]);
  ASSERT_NE(red, nullptr);
  ASSERT_NE(blue, nullptr);
  // The averages need only be clearly red and clearly blue, so the image files may vary in shade
  // without breaking the test.
  EXPECT_GT(red->GetAverageColor().R, 5 * red->GetAverageColor().B);
  EXPECT_GT(blue->GetAverageColor().B, 5 * blue->GetAverageColor().R);

  // Before any swap the cube shows its white material; the swap gives the texture's colour.
  EXPECT_NEAR(cubeColor().R, cubeColor().B, 1e-6);
  // Texture id 1 of two picks the second texture, the blue one.
  EXPECT_THAT(swapTextures(engine_->GetWorld(), "shuffle", 1, 0, 0),
              ::testing::ElementsAre("ShuffleCube"));
  EXPECT_FLOAT_EQ(cubeColor().B, blue->GetAverageColor().B);
  EXPECT_FLOAT_EQ(cubeColor().R, blue->GetAverageColor().R);
  // Id 2 of two textures wraps round to 0, which brings back red.
  swapTextures(engine_->GetWorld(), "shuffle", 2, 0, 0);
  EXPECT_FLOAT_EQ(cubeColor().R, red->GetAverageColor().R);
}

TEST_F(ShippedTextureShuffleLevel, TexturesOfAnotherClassRefuseTheLevel) {
  // The actor is picked by its position in the level file; the assertion below stops the test if
  // the actor there has no texture list.
  nlohmann::ordered_json& properties = level_["actors"][2]["properties"];
  ASSERT_TRUE(properties.contains("SwappableTextures"));
  // Only the second entry is replaced, by a material, so the error has to name index 1 and not
  // just the property.
  properties["SwappableTextures"][1] = "/Game/Materials/M_Red";
  content_.Write("Maps/Bad.json", level_.dump());
  EXPECT_FALSE(engine_->LoadMap("Bad"));
  EXPECT_THAT(engine_->GetLoadError(),
              ::testing::HasSubstr("ShuffleCube: \"SwappableTextures[1]\" is "
                                   "\"/Game/Materials/M_Red\", expected an object of class "
                                   "Texture2D"));
  // The level that was playing goes on.
  EXPECT_EQ(engine_->GetWorld()->GetMapName(), "TextureShuffle");
  EXPECT_NE(cube(), nullptr);
}

}  // namespace
}  // namespace qalt
