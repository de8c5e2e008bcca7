#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/assets/material.h"
#include "engine/assets/static_mesh.h"
#include "engine/assets/texture.h"
#include "engine/core/engine_log.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"
#include "engine/render/render_target.h"
#include "engine/render/scene_capture_component.h"
#include "engine/runtime/engine.h"
#include "engine/runtime/render_thread.h"
#include "engine/tests/test_content.h"

namespace engine {
namespace {

using ::testing::HasSubstr;

// A texture of one colour, given as sRGB bytes.
std::unique_ptr<UTexture2D> Solid(uint8_t r, uint8_t g, uint8_t b) {
  auto texture = std::make_unique<UTexture2D>();
  texture->SetPixels(2, 1, {r, g, b, 255, r, g, b, 255});
  return texture;
}

TEST(SurfaceColor, BaseColourTimesTheAverageOfTheFirstTexture) {
  UMaterial material;
  material.SetVectorDefault("BaseColor", FLinearColor(0.5F, 1, 1, 1));
  EXPECT_EQ(material.GetSurfaceColor(), FLinearColor(0.5F, 1, 1, 1));

  // sRGB 255 and 0 average to a linear 0.5.
  UTexture2D texture;
  texture.SetPixels(2, 1, {255, 255, 0, 255, 0, 255, 0, 255});
  EXPECT_EQ(texture.GetAverageColor(), FLinearColor(0.5F, 1, 0, 1));
  material.SetTextureDefault("TextureParameter", &texture);
  EXPECT_EQ(material.GetSurfaceColor(), FLinearColor(0.25F, 1, 0, 1));

  // An instance's own texture wins over its parent's; without one it shows the parent's.
  UMaterialInstanceDynamic* instance = UMaterialInstanceDynamic::Create(&material, nullptr);
  EXPECT_EQ(instance->GetSurfaceColor(), FLinearColor(0.25F, 1, 0, 1));
  auto white = Solid(255, 255, 255);
  instance->SetTextureParameterValue("TextureParameter", white.get());
  instance->SetVectorParameterValue("BaseColor", FLinearColor(0, 0, 1, 1));
  EXPECT_EQ(instance->GetSurfaceColor(), FLinearColor(0, 0, 1, 1));
}

// A block 5 m ahead of a Scene capture, filling its view; the sun straight behind the camera.
class SurfaceChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.Write("assets.json", testing::kBasicAssets);
    content_.Write("Maps/Empty.json", testing::kEmptyLevel);
    engine_ = std::make_unique<UEngine>(testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    FActorSpawnParameters params;
    params.Name = "Sun";
    world_->SpawnActor(ADirectionalLight::StaticClass(), FTransform(FVector()), params);
    params.Name = "Cube";
    auto* cube = Cast<AStaticMeshActor>(world_->SpawnActor(
        AStaticMeshActor::StaticClass(), FTransform(FVector(550, 0, 0)), params));
    cube->SetActorScale3D(FVector(1, 4, 4));
    mesh_ = cube->GetStaticMeshComponent();
    mesh_->SetStaticMesh(LoadObject<UStaticMesh>("/Game/Meshes/Cube"));
    params.Name = "Camera";
    AActor* camera = world_->SpawnActor(AActor::StaticClass(), FTransform(), params);
    capture_ = camera->NewComponent<USceneCaptureComponent2D>("Scene");
    camera->SetRootComponent(capture_);
    capture_->RegisterComponent();
    capture_->bCaptureEveryFrame = false;
    capture_->bCaptureOnMovement = false;
    target_.InitAutoFormat(8, 8);
    capture_->TextureTarget = &target_;
  }

  // The Scene image's centre after a frame.
  FColor Centre() {
    capture_->CaptureSceneDeferred();
    engine_->Tick();
    FColor centre;
    FTextureRenderTargetResource* resource = target_.GetRenderTargetResource();
    EnqueueRenderCommand("Read", [resource, &centre] {
      std::vector<FColor> bytes;
      FRHICommandListExecutor::GetImmediateCommandList().ReadSurfaceData(
          resource->GetRenderTargetTexture(), FIntRect(4, 4, 5, 5), bytes,
          FReadSurfaceDataFlags());
      centre = bytes.at(0);
    });
    FlushRenderingCommands();
    return centre;
  }

  FLinearColor SceneColour() {
    const FWorldCollisionScene& scene = world_->GetCollisionScene();
    return scene.GetScene().Snapshot()->FindComponent(scene.IdOf(mesh_))->desc.material_color;
  }

  testing::TempContent content_;
  std::unique_ptr<UEngine> engine_;
  UWorld* world_ = nullptr;
  UStaticMeshComponent* mesh_ = nullptr;
  USceneCaptureComponent2D* capture_ = nullptr;
  UTextureRenderTarget2D target_;
};

TEST_F(SurfaceChangeTest, MaterialAndTextureChangesReachTheSceneImage) {
  // The cube's red material, lit fully: sRGB of the ambient and sun sum, 1.
  EXPECT_EQ(Centre(), FColor(255, 0, 0, 255));

  UMaterialInstanceDynamic* instance =
      UMaterialInstanceDynamic::Create(mesh_->GetMaterial(0), nullptr);
  mesh_->SetMaterial(0, instance);
  instance->SetVectorParameterValue("BaseColor", FLinearColor(0, 1, 0, 1));
  EXPECT_EQ(Centre(), FColor(0, 255, 0, 255)) << "an instance's colour parameter";

  auto blue = Solid(0, 0, 255);
  instance->SetVectorParameterValue("BaseColor", FLinearColor(1, 1, 1, 1));
  instance->SetTextureParameterValue("TextureParameter", blue.get());
  EXPECT_EQ(Centre(), FColor(0, 0, 255, 255)) << "a texture parameter";

  blue->SetPixels(1, 1, {255, 255, 0, 255});
  EXPECT_EQ(Centre(), FColor(255, 255, 0, 255)) << "the texture's own pixels";

  // A frame without changes keeps the colour and commits nothing new.
  const uint64_t version = world_->GetCollisionScene().GetScene().Snapshot()->version();
  engine_->Tick();
  EXPECT_EQ(world_->GetCollisionScene().GetScene().Snapshot()->version(), version);
  EXPECT_EQ(SceneColour(), FLinearColor(1, 1, 0, 1));
}

TEST(TextureImport, RefusesHighDynamicRangeImagesWithAClearError) {
  testing::TempContent folder;
  folder.Write("sky.HDR", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n");
  std::vector<std::string> logged;
  const int sink = AddLogSink([&](const FLogLine& line) {
    logged.push_back(line.text);
  });
  EXPECT_EQ(ImportFileAsTexture2D(folder.Root() + "/sky.HDR"), nullptr);
  RemoveLogSink(sink);
  ASSERT_FALSE(logged.empty());
  EXPECT_THAT(logged.back(), HasSubstr("sky.HDR: high-dynamic-range (.hdr) images are not"));
}

}  // namespace
}  // namespace engine
