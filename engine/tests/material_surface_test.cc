/*
 * Checks how image files and materials become colour: a file is decoded to texels, texels give mip
 * levels and an average, and the average times BaseColor gives the surface colour that a rendered
 * pixel shows. The rendering test runs on a fixture that starts an engine on temporary content,
 * spawns a small scene, ticks a frame and reads one pixel back through the render thread. The
 * import tests write good and bad files to a temporary folder and compare the results or the
 * logged errors. The mip tests work out the expected texels and samples themselves.
 */
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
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
#include "engine/assets/texture_mips.h"
#include "engine/core/engine_log.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"
#include "engine/render/image_wrapper.h"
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
  // Channel by channel, BaseColor (0.5, 1, 1) times the average (0.5, 1, 0) gives (0.25, 1, 0).
  EXPECT_EQ(material.GetSurfaceColor(), FLinearColor(0.25F, 1, 0, 1));

  // An instance's own texture wins over its parent's; without one it shows the parent's.
  UMaterialInstanceDynamic* instance = UMaterialInstanceDynamic::Create(&material, nullptr);
  EXPECT_EQ(instance->GetSurfaceColor(), FLinearColor(0.25F, 1, 0, 1));
  auto white = Solid(255, 255, 255);
  instance->SetTextureParameterValue("TextureParameter", white.get());
  instance->SetVectorParameterValue("BaseColor", FLinearColor(0, 0, 1, 1));
  // White averages to 1, so the instance's blue passes unchanged. Had the parent's texture still
  // counted, its blue average of 0 would have made this black.
  EXPECT_EQ(instance->GetSurfaceColor(), FLinearColor(0, 0, 1, 1));
}

// A block 5 m ahead of a Scene capture, filling its view; the sun behind the camera, 30° up.
class SurfaceChangeTest : public ::testing::Test {
 protected:
  // The content is written before the engine starts on that folder. If the start fails,
  // ASSERT_TRUE leaves SetUp early and GoogleTest skips the test body, so the pointers below are
  // not used while null.
  void SetUp() override {
    content_.Write("assets.json", testing::kBasicAssets);
    content_.Write("Maps/Empty.json", testing::kEmptyLevel);
    engine_ = std::make_unique<UEngine>(testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    FActorSpawnParameters params;
    params.Name = "Sun";
    world_->SpawnActor(ADirectionalLight::StaticClass(), FTransform(FRotator(-30, 0, 0), FVector()),
                       params);
    params.Name = "Cube";
    auto* cube = Cast<AStaticMeshActor>(world_->SpawnActor(AStaticMeshActor::StaticClass(),
                                                           FTransform(FVector(550, 0, 0)), params));
    cube->SetActorScale3D(FVector(1, 4, 4));
    mesh_ = cube->GetStaticMeshComponent();
    mesh_->SetStaticMesh(LoadObject<UStaticMesh>("/Game/Meshes/Cube"));
    params.Name = "Camera";
    AActor* camera = world_->SpawnActor(AActor::StaticClass(), FTransform(), params);
    capture_ = camera->NewComponent<USceneCaptureComponent2D>("Scene");
    camera->SetRootComponent(capture_);
    capture_->RegisterComponent();
    // With both automatic triggers off, the target is drawn only when Centre() asks for it, so
    // each reading belongs to a known frame.
    capture_->bCaptureEveryFrame = false;
    capture_->bCaptureOnMovement = false;
    target_.InitAutoFormat(8, 8);
    capture_->TextureTarget = &target_;
  }

  // The Scene image's centre after a frame.
  FColor Centre() {
    // The capture is requested first and drawn by the Tick after it; in the other order the target
    // would still hold the earlier picture.
    capture_->CaptureSceneDeferred();
    engine_->Tick();
    FColor centre;
    FTextureRenderTargetResource* resource = target_.GetRenderTargetResource();
    // The command runs on the render thread and writes to the local centre by reference. The
    // rectangle from (4, 4) to (5, 5) covers one pixel of the 8 × 8 target.
    EnqueueRenderCommand("Read", [resource, &centre] {
      std::vector<FColor> bytes;
      FRHICommandListExecutor::GetImmediateCommandList().ReadSurfaceData(
          resource->GetRenderTargetTexture(), FIntRect(4, 4, 5, 5), bytes, FReadSurfaceDataFlags());
      centre = bytes.at(0);
    });
    // Waits until the read has run. Without it centre could be returned unset, and the command
    // would later write to a local that is gone.
    FlushRenderingCommands();
    return centre;
  }

  // Reads the colour committed to the scene snapshot for the mesh, not a rendered pixel, so
  // lighting plays no part and exact comparison works.
  FLinearColor SceneColour() {
    const FWorldCollisionScene& scene = world_->GetCollisionScene();
    return scene.GetScene().Snapshot()->FindComponent(scene.IdOf(mesh_))->desc.material_color;
  }

  // Members are destroyed in reverse order, so the content folder, declared first, outlives the
  // engine that was started on it.
  testing::TempContent content_;
  std::unique_ptr<UEngine> engine_;
  UWorld* world_ = nullptr;
  UStaticMeshComponent* mesh_ = nullptr;
  USceneCaptureComponent2D* capture_ = nullptr;
  UTextureRenderTarget2D target_;
};

// Whether a lit surface of a colour whose channels are each 0 or 1 shows that colour: its
// zero channels black, the others bright.
::testing::AssertionResult Shows(const FColor& pixel, bool r, bool g, bool b) {
  // An "on" channel has a wide margin because the light's angle and tone affect it. An "off" one
  // must be exactly 0, since light times a zero colour stays zero.
  const auto fits = [](uint8_t value, bool on) {
    return on ? value > 200 : value == 0;
  };
  if (fits(pixel.R, r) && fits(pixel.G, g) && fits(pixel.B, b))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "pixel (" << int(pixel.R) << ", " << int(pixel.G) << ", " << int(pixel.B) << ")";
}

TEST_F(SurfaceChangeTest, MaterialAndTextureChangesReachTheSceneImage) {
  // The cube's red material, lit by the sun behind the camera.
  EXPECT_TRUE(Shows(Centre(), true, false, false));

  UMaterialInstanceDynamic* instance =
      UMaterialInstanceDynamic::Create(mesh_->GetMaterial(0), nullptr);
  mesh_->SetMaterial(0, instance);
  // The instance is already on the mesh, so the parameter change itself has to reach the scene; no
  // second SetMaterial call helps it.
  instance->SetVectorParameterValue("BaseColor", FLinearColor(0, 1, 0, 1));
  EXPECT_TRUE(Shows(Centre(), false, true, false)) << "an instance's colour parameter";

  auto blue = Solid(0, 0, 255);
  // Back to white first: the surface colour is a product, and green times a blue texture would be
  // black.
  instance->SetVectorParameterValue("BaseColor", FLinearColor(1, 1, 1, 1));
  instance->SetTextureParameterValue("TextureParameter", blue.get());
  EXPECT_TRUE(Shows(Centre(), false, false, true)) << "a texture parameter";

  // Only the texture is touched here, and its size changes from 2 × 1 to 1 × 1. Neither the
  // instance nor the mesh is told, so the change must be found through them.
  blue->SetPixels(1, 1, {255, 255, 0, 255});
  EXPECT_TRUE(Shows(Centre(), true, true, false)) << "the texture's own pixels";

  // A frame without changes keeps the colour and commits nothing new.
  const uint64_t version = world_->GetCollisionScene().GetScene().Snapshot()->version();
  engine_->Tick();
  EXPECT_EQ(world_->GetCollisionScene().GetScene().Snapshot()->version(), version);
  EXPECT_EQ(SceneColour(), FLinearColor(1, 1, 0, 1));
}

TEST(TextureImport, RefusesHighDynamicRangeImagesWithAClearError) {
  testing::TempContent folder;
  // A header for a single pixel with no pixel data, so the refusal can't depend on decoding the
  // image.
  folder.Write("sky.HDR", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n");
  std::vector<std::string> logged;
  const int sink = AddLogSink([&](const FLogLine& line) {
    logged.push_back(line.text);
  });
  EXPECT_EQ(ImportFileAsTexture2D(folder.Root() + "/sky.HDR"), nullptr);
  // The sink holds a reference to the local logged, so it is removed before the ASSERT below,
  // which may leave the test early.
  RemoveLogSink(sink);
  ASSERT_FALSE(logged.empty());
  EXPECT_THAT(logged.back(), HasSubstr("sky.HDR: high-dynamic-range (.hdr) images are not"));
}

// A 16 × 16 image: the left half red, the right half blue.
std::vector<uint8_t> HalvesRgba() {
  // Texels go row by row, four bytes each. The colour edge at x = 8 falls between two 8 × 8 JPEG
  // blocks, which keeps each half nearly flat after compression.
  std::vector<uint8_t> rgba;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool left = x < 8;
      rgba.insert(rgba.end(), {static_cast<uint8_t>(left ? 220 : 0), 0,
                               static_cast<uint8_t>(left ? 0 : 220), 255});
    }
  }
  return rgba;
}

// Copies by length, so zero bytes inside the image don't cut the string short.
std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Quality 95 and 4:4:4 sampling keep the colours close to the source, as the test's tolerance of 6
// needs. A pitch of 0 means tightly packed rows. TurboJPEG allocates the output because out is
// null, so the bytes are copied before tjFree releases it.
std::vector<uint8_t> Jpeg(const std::vector<uint8_t>& rgba, int width, int height) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(
      tjCompress2(handle, rgba.data(), width, 0, height, TJPF_RGBA, &out, &size, TJSAMP_444, 95, 0),
      0);
  std::vector<uint8_t> bytes(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

TEST(TextureImport, ReadsPngAndJpegByTheirContentAndNamesWhatIsWrongWithABadFile) {
  testing::TempContent folder;
  const std::vector<uint8_t> rgba = HalvesRgba();
  const std::vector<uint8_t> png = EncodePngRgba8(rgba.data(), rgba.size(), 16, 16);
  folder.Write("halves.png", AsText(png));
  folder.Write("halves.jpg", AsText(Jpeg(rgba, 16, 16)));
  // A JPEG under a PNG name is still a JPEG.
  folder.Write("misnamed.png", AsText(Jpeg(rgba, 16, 16)));
  for (const char* name : {"halves.png", "halves.jpg", "misnamed.png"}) {
    std::unique_ptr<UTexture2D> texture = ReadTexture2DFromFile(folder.Root() + "/" + name);
    ASSERT_NE(texture, nullptr) << name;
    EXPECT_EQ(texture->GetSizeX(), 16);
    EXPECT_EQ(texture->GetSizeY(), 16);
    const std::vector<uint8_t>& pixels = texture->GetPixels();
    // Texel (2, 5) is red and (13, 5) blue, within JPEG's error.
    const size_t left = (5 * 16 + 2) * 4, right = (5 * 16 + 13) * 4;
    // The offsets are (5 * 16 + 2) * 4 = 328 and (5 * 16 + 13) * 4 = 372; adding 2 reaches the
    // blue byte.
    EXPECT_NEAR(pixels[left], 220, 6) << name;
    EXPECT_NEAR(pixels[left + 2], 0, 6) << name;
    EXPECT_NEAR(pixels[right], 0, 6) << name;
    EXPECT_NEAR(pixels[right + 2], 220, 6) << name;
    ASSERT_NE(texture->GetMips(), nullptr);
  }

  // The first half keeps the PNG signature, so the file is still recognised as PNG and fails as
  // damaged, while words.png has no known signature at all.
  const std::vector<uint8_t> cut(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  folder.Write("cut.png", AsText(cut));
  folder.Write("words.png", "not an image at all");
  struct Case {
    const char* file;
    const char* reason;
  };
  const Case cases[] = {{"cut.png", "damaged PNG image"},
                        {"words.png", "not a PNG or JPEG image"},
                        {"missing.png", "No such file or directory"}};
  // Each bad file goes through both entries: LoadTexture2DFromFile throws the reason, and
  // ImportFileAsTexture2D returns null and logs the same reason after the path.
  for (const Case& c : cases) {
    const std::string path = folder.Root() + "/" + c.file;
    EXPECT_THAT(
        [&] {
          LoadTexture2DFromFile(path);
        },
        ::testing::ThrowsMessage<std::runtime_error>(HasSubstr(c.reason)))
        << c.file;
    std::vector<std::string> logged;
    const int sink = AddLogSink([&](const FLogLine& line) {
      logged.push_back(line.text);
    });
    EXPECT_EQ(ImportFileAsTexture2D(path), nullptr);
    RemoveLogSink(sink);
    ASSERT_FALSE(logged.empty()) << c.file;
    EXPECT_THAT(logged.back(), HasSubstr(path + ": " + c.reason));
  }
}

TEST(TextureMips, LevelsHalveToOneTexelAveragingInLinearLight) {
  // 5 × 3 texels of sRGB 255 and 0 in columns: levels 5 × 3, 2 × 1, 1 × 1.
  std::vector<uint8_t> rgba;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      rgba.insert(rgba.end(), {static_cast<uint8_t>(x % 2 ? 0 : 255), 0, 0, 255});
  const FTextureMips mips(5, 3, rgba);
  ASSERT_EQ(mips.NumLevels(), 3);
  // Means in linear light: level 1 averages columns 0-1 and 2-4 (the odd last column joins
  // the one before), level 2 those two.
  EXPECT_NEAR(mips.Texel(1, 0, 0)[0], 0.5F, 0.01F);
  // Columns 2 to 4 hold 1, 0 and 1, hence 2/3.
  EXPECT_NEAR(mips.Texel(1, 1, 0)[0], 2.0F / 3, 0.01F);
  // The mean of the two level 1 texels, about 0.583, not the 0.6 that all five columns would
  // average to.
  EXPECT_NEAR(mips.Texel(2, 0, 0)[0], (0.5F + 2.0F / 3) / 2, 0.01F);
  // Texel centres give the texel; between two, their linear mean; coordinates repeat.
  EXPECT_FLOAT_EQ(mips.SampleLevel(0.1F, 0.5F, 0)[0], 1.0F);
  // A sample sits at u * 5 - 0.5 in texels: 0.3 gives column 1, which is black, and 0.2 gives 0.5,
  // halfway between columns 0 and 1.
  EXPECT_FLOAT_EQ(mips.SampleLevel(0.3F, 0.5F, 0)[0], 0.0F);
  EXPECT_NEAR(mips.SampleLevel(0.2F, 0.5F, 0)[0], 0.5F, 1e-5F);
  // 7.1 * 5 - 0.5 is 35, which wraps to column 0.
  EXPECT_FLOAT_EQ(mips.SampleLevel(7.1F, -3.5F, 0)[0], 1.0F);
  // The level for a footprint: the nearest power of two, up to the last level.
  EXPECT_EQ(mips.LevelFor(0.5F), 0);
  EXPECT_EQ(mips.LevelFor(1.3F), 0);
  // The step from level 0 to 1 lies at the square root of 2, about 1.414, between 1.3 and 1.5.
  EXPECT_EQ(mips.LevelFor(1.5F), 1);
  EXPECT_EQ(mips.LevelFor(1000.0F), 2);
  EXPECT_THROW(FTextureMips(0, 0, {}), std::invalid_argument);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

TEST(TextureMips, SamplesRepeatTheTexelsFarFromTheOriginAtEverySize) {
  // Each sample against its four texels wrapped by a plain remainder and weighted as the
  // sampler weighs them, bit for bit: sizes that are powers of two and others, coordinates
  // near zero, negative, around indices 2^31 and 2^32 away, and farther.
  struct Size {
    int32_t width, height;
  };
  const Size sizes[] = {{1, 1}, {3, 5}, {7, 6}, {255, 257}, {256, 100}, {4, 4}};
  // 4.29e9 and 4.3e9 lie on either side of 2^32 = 4294967296, where 32-bit index arithmetic would
  // wrap.
  const float coordinates[] = {0.0F,   0.37F,   1.0F,    -0.01F,   -1.0F,   -7.3F,   13.9F,
                               2.1e8F, -2.1e8F, 4.29e9F, -4.29e9F, 4.3e9F,  -4.3e9F, 5e11F,
                               -5e11F, 3e13F,   -3e13F,  1.7e-3F,  -1.7e-3F};
  for (const Size& size : sizes) {
    std::vector<uint8_t> rgba;
    // The seed depends only on the size, so every run builds the same texels and a failure can be
    // repeated.
    uint32_t seed = 12345U + static_cast<uint32_t>(size.width * 31 + size.height);
    for (int32_t i = 0; i < size.width * size.height * 4; ++i) {
      // Unsigned arithmetic wraps modulo 2^32 by definition. The top byte is used because the low
      // bits of such a generator repeat after short periods.
      seed = seed * 1664525U + 1013904223U;
      rgba.push_back(static_cast<uint8_t>(seed >> 24));
    }
    const FTextureMips mips(size.width, size.height, rgba);
    // The remainder in C++ takes the sign of the dividend, so n is added and the remainder taken
    // again: for i = -1 and n = 3, -1 becomes 2.
    const auto wrap = [](int64_t i, int32_t n) {
      return static_cast<int32_t>(((i % n) + n) % n);
    };
    for (int level = 0; level < mips.NumLevels(); ++level) {
      const int32_t w = std::max(1, size.width >> level), h = std::max(1, size.height >> level);
      for (float cu : coordinates) {
        for (float cv : coordinates) {
          // The coordinate as a fraction of the size, so that indices reach as far as listed.
          const float u = std::fabs(cu) > 2.0F ? cu / static_cast<float>(w) : cu;
          const float v = std::fabs(cv) > 2.0F ? cv / static_cast<float>(h) : cv;
          const float x = u * static_cast<float>(w) - 0.5F;
          const float y = v * static_cast<float>(h) - 0.5F;
          // Floor rather than a plain cast, which would round negatives towards zero: x = -0.53
          // gives index -1 and a fraction of 0.47. The index needs 64 bits, as 3e13 is far beyond
          // 32.
          const auto ix = static_cast<int64_t>(std::floor(x));
          const auto iy = static_cast<int64_t>(std::floor(y));
          // From 2^23 on a float has no fraction bits, so far out both fractions are 0 and texel a
          // alone carries weight.
          const float ax = x - static_cast<float>(ix), ay = y - static_cast<float>(iy);
          const Eigen::Array3f a = mips.Texel(level, wrap(ix, w), wrap(iy, h));
          const Eigen::Array3f b = mips.Texel(level, wrap(ix + 1, w), wrap(iy, h));
          const Eigen::Array3f c = mips.Texel(level, wrap(ix, w), wrap(iy + 1, h));
          const Eigen::Array3f d = mips.Texel(level, wrap(ix + 1, w), wrap(iy + 1, h));
          const float wa = (1.0F - ax) * (1.0F - ay), wb = ax * (1.0F - ay);
          const float wc = (1.0F - ax) * ay, wd = ax * ay;
          const Eigen::Array3f sample = mips.SampleLevel(u, v, level);
          for (int k = 0; k < 3; ++k) {
            // The sum keeps the order a, b, c, d because float addition rounds at each step and
            // the comparison is exact.
            const float expected = wa * a[k] + wb * b[k] + wc * c[k] + wd * d[k];
            ASSERT_EQ(sample[k], expected) << size.width << "x" << size.height << " level " << level
                                           << " at " << u << ", " << v;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace engine
