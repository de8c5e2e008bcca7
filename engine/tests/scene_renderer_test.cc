#include "engine/render/scene_renderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/collision/eigen_conversions.h"
#include "engine/collision/scene.h"
#include "engine/render/image_wrapper.h"
#include "engine/runtime/render_thread.h"
#include "engine/tests/render_frame.h"

namespace engine {
namespace {

using collision::BoxShape;
using collision::ComponentDesc;
using collision::ComponentId;
using collision::PlaneShape;
using collision::Scene;
using testing::Frame;
using testing::LinearOf;

constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 144;

// A plane facing -x (towards a camera at the origin looking along +x), `distance` units ahead.
ComponentDesc PlaneAhead(float distance, int stencil, bool custom_depth) {
  ComponentDesc desc;
  desc.actor_id = 1;
  desc.actor_name = "Plane";
  desc.shape = PlaneShape{{100000, 100000}};
  desc.transform.Translation = FVector(distance, 0, 0);
  desc.transform.Rotation = collision::ToFQuat(
      Eigen::Quaterniond(Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitY())));
  desc.stencil = stencil;
  desc.render_custom_depth = custom_depth;
  desc.material_color = FLinearColor(0.5F, 0.2F, 0.0F, 1.0F);
  return desc;
}

ComponentDesc Floor(float height) {
  ComponentDesc desc;
  desc.actor_id = 2;
  desc.actor_name = "Floor";
  desc.shape = PlaneShape{{100000, 100000}};
  desc.transform.Translation = FVector(0, 0, height);
  return desc;
}

// A wall on the camera's right: the plane y = distance, its normal turned towards -y.
ComponentDesc WallRight(float distance) {
  ComponentDesc desc;
  desc.actor_id = 3;
  desc.actor_name = "Wall";
  desc.shape = PlaneShape{{100000, 100000}};
  desc.transform.Translation = FVector(0, distance, 0);
  desc.transform.Rotation =
      collision::ToFQuat(Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX())));
  return desc;
}

FRenderView View(int32_t width = kWidth, int32_t height = kHeight) {
  FRenderView view;
  view.width = width;
  view.height = height;
  return view;
}

using K = ESceneCaptureKind;

TEST(SceneRenderer, DepthKindsOfAPlaneFiveMetresAhead) {
  Scene scene;
  scene.AddComponent(PlaneAhead(500, 0, false));
  scene.Commit();
  Frame frame({K::DepthPlanar, K::DepthPerspective, K::DepthVis, K::DisparityNormalized}, View());
  frame.Render(scene);
  EXPECT_FLOAT_EQ(frame.Float(0, 0, 0), 5.0F);
  EXPECT_FLOAT_EQ(frame.Float(0, 128, 72), 5.0F);
  EXPECT_FLOAT_EQ(frame.Float(0, 255, 143), 5.0F);
  const double corner = 5.0 * std::sqrt(1 + std::pow(127.5 / 128, 2) + std::pow(71.5 / 128, 2));
  EXPECT_NEAR(frame.Float(1, 0, 0), corner, 0.002);
  EXPECT_NEAR(frame.Float(1, 255, 143), corner, 0.002);
  EXPECT_EQ(frame.Bytes(2, 40, 40), FColor(13, 13, 13, 255));
  EXPECT_EQ(frame.Bytes(3, 40, 40), FColor(5, 5, 5, 255));
}

TEST(SceneRenderer, AMissReadsTheLargestHalfAndTheSky) {
  Scene scene;
  scene.AddComponent(PlaneAhead(500, 0, false));
  scene.Commit();
  FRenderView backwards = View();
  backwards.rotation = Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitZ());
  Frame frame({K::DepthPlanar, K::DepthPerspective, K::Scene, K::Segmentation}, backwards);
  frame.Render(scene);
  EXPECT_EQ(frame.Float(0, 10, 10), 65504.0F);
  EXPECT_EQ(frame.Float(1, 10, 10), 65504.0F);
  // A day sky: blue above green above red.
  const FColor sky = frame.Bytes(2, 10, 10);
  EXPECT_GT(sky.B, sky.G);
  EXPECT_GT(sky.G, sky.R);
  EXPECT_EQ(frame.Bytes(3, 10, 10), FColor(0, 0, 0, 255));
}

TEST(SceneRenderer, SegmentationAndInfraredShowTheStencilOnlyWithCustomDepth) {
  const FColor palette42 = SegmentationColorOf(42);
  struct Case {
    const char* name;
    bool custom_depth;
    FColor segmentation;
    uint8_t infrared;
  };
  const Case cases[] = {{"custom depth on", true, palette42, 42},
                        {"custom depth off", false, FColor(0, 0, 0, 255), 0}};
  for (const Case& c : cases) {
    Scene scene;
    scene.AddComponent(PlaneAhead(500, 42, c.custom_depth));
    scene.Commit();
    Frame frame({K::Segmentation, K::Infrared}, View());
    frame.Render(scene);
    EXPECT_EQ(frame.Bytes(0, 100, 50), c.segmentation) << c.name;
    EXPECT_EQ(frame.Bytes(1, 100, 50), FColor(c.infrared, c.infrared, c.infrared, 255)) << c.name;
    if (c.custom_depth) {
      // The float read's R names the stencil.
      EXPECT_FLOAT_EQ(frame.Float(0, 100, 50), FFloat16(palette42.R / 255.0F).GetFloat());
    }
  }
}

TEST(SegmentationPalette, EntryZeroIsBlackAndEveryRedIsItsOwn) {
  EXPECT_EQ(SegmentationColorOf(0), FColor(0, 0, 0, 255));
  std::vector<bool> seen(256, false);
  for (int stencil = 0; stencil < 256; ++stencil) {
    const uint8_t red = SegmentationColorOf(stencil).R;
    EXPECT_FALSE(seen[red]) << "stencil " << stencil;
    seen[red] = true;
  }
}

TEST(SceneRenderer, NormalsAreInTheCameraFrame) {
  Scene scene;
  scene.AddComponent(PlaneAhead(500, 0, false));
  scene.AddComponent(Floor(-100));
  scene.AddComponent(WallRight(150));
  scene.Commit();
  Frame frame({K::Normals}, View());
  frame.Render(scene);
  struct Case {
    const char* name;
    int32_t u, v;
    FColor expected;
  };
  const Case cases[] = {
      {"facing the camera", 128, 60, FColor(0, 128, 128, 255)},
      {"floor", 128, 143, FColor(128, 128, 255, 255)},
      {"wall on the right", 255, 72, FColor(128, 0, 128, 255)},
  };
  for (const Case& c : cases) EXPECT_EQ(frame.Bytes(0, c.u, c.v), c.expected) << c.name;
}

TEST(SceneRenderer, SceneIsTheMaterialColourLitBySkyAndSunByLambert) {
  Scene scene;
  scene.AddComponent(PlaneAhead(500, 0, false));
  scene.Commit();
  Frame frame({K::Scene}, View());
  // The red channel in linear light, for each sun: the sky's light plus the sun's times the
  // cosine of its angle to the surface.
  auto red = [&](const Eigen::Vector3f& sun) {
    FSceneLighting lighting;
    lighting.sun_direction = sun.normalized();
    frame.Render(scene, View(), lighting);
    return LinearOf(frame.Float(0, 128, 72));
  };
  // The sun at one height in all three, so that its colour and the ground's light stay; the
  // plane faces -x, so n · sun is 0.6, 0.3 and 0.
  const float full = red(Eigen::Vector3f(-0.6F, 0, 0.8F));
  const float half = red(Eigen::Vector3f(-0.3F, std::sqrt(0.27F), 0.8F));
  const float behind = red(Eigen::Vector3f(0.6F, 0, 0.8F));
  EXPECT_GT(behind, 0.05F) << "the sky lights what the sun does not";
  EXPECT_NEAR((half - behind) / (full - behind), 0.5F, 0.01F);
}

TEST(SceneRenderer, PortraitAndOrthographicViews) {
  Scene scene;
  scene.AddComponent(PlaneAhead(500, 0, false));
  scene.Commit();
  {
    // f = 128 px along the longer (vertical) side too.
    Frame frame({K::DepthPerspective}, View(kHeight, kWidth));
    frame.Render(scene);
    const double corner = 5.0 * std::sqrt(1 + std::pow(71.5 / 128, 2) + std::pow(127.5 / 128, 2));
    EXPECT_NEAR(frame.Float(0, 0, 0), corner, 0.002);
  }
  {
    // 512 units across 256 pixels: 2 units a pixel, rays parallel.
    FRenderView ortho = View();
    ortho.orthographic = true;
    ortho.ortho_width = 512;
    Frame frame({K::DepthPlanar, K::DepthPerspective}, ortho);
    frame.Render(scene);
    EXPECT_FLOAT_EQ(frame.Float(0, 0, 0), 5.0F);
    EXPECT_NEAR(frame.Float(1, 0, 0), std::sqrt(500.0 * 500 + 255.0 * 255 + 143.0 * 143) / 100,
                0.002);
  }
}

TEST(SceneRenderer, FlowFollowsTheCameraAndMovingObjects) {
  Scene scene;
  scene.AddComponent(PlaneAhead(500, 0, false));
  ComponentDesc box;
  box.actor_id = 9;
  box.actor_name = "Box";
  box.shape = BoxShape{{20, 20, 20}};
  box.transform.Translation = FVector(300, -100, 0);
  const ComponentId box_id = scene.AddComponent(box);
  scene.Commit();
  Frame frame({K::OpticalFlow, K::OpticalFlowVis}, View());

  frame.Render(scene);
  EXPECT_EQ(frame.Float(0, 200, 72), 0.0F) << "a first capture has no motion";

  // One-pixel pan: 5/128 m to the left at 5 m.
  FRenderView moved = View();
  moved.location = Eigen::Vector3d(0, -500.0 / 128, 0);
  frame.Render(scene, moved);
  EXPECT_NEAR(frame.Float(0, 200, 72, 0), 1.0, 0.01);
  EXPECT_NEAR(frame.Float(0, 200, 72, 1), 0.0, 0.01);

  // The box moves 20 units right, the camera stays: its front face at 280 units shifts
  // 128 × 20 / 280 pixels; the plane behind it stays still.
  box.transform.Translation = FVector(300, -80, 0);
  scene.SetTransform(box_id, box.transform);
  scene.Commit();
  frame.Render(scene, moved);
  const int32_t box_u = 128 + static_cast<int32_t>(std::lround(128.0 * (-80 + 500.0 / 128) / 280));
  EXPECT_NEAR(frame.Float(0, box_u, 72), 128.0 * 20 / 280, 0.01);
  EXPECT_NEAR(frame.Float(0, 250, 10), 0.0, 0.01);
  // Motion to the right is red on the wheel, at full brightness beyond the full scale.
  EXPECT_EQ(frame.Bytes(1, box_u, 72), FColor(255, 0, 0, 255));
  EXPECT_EQ(frame.Bytes(1, 250, 10), FColor(0, 0, 0, 255));
}

TEST(SceneRenderer, SkipsTargetsOfAnotherSizeAndRefusesAnEmptyView) {
  Scene scene;
  scene.Commit();
  FRHITexture2D small;
  small.Resize(2, 2, FLinearColor(0.25F, 0, 0, 1));
  RenderView(scene.Snapshot(), View(), FSceneLighting(), {{K::DepthPlanar, &small, nullptr}},
             nullptr);
  EXPECT_EQ(small.Pixels()[0].R.GetFloat(), 0.25F);
  EXPECT_THAT(
      [&] {
        RenderView(scene.Snapshot(), View(0, 10), FSceneLighting(), {}, nullptr);
      },
      ::testing::ThrowsMessage<std::invalid_argument>(::testing::HasSubstr("0x10")));
}

// Work handed to a draw runs once an item, in the draw's loop, once every pixel is final (the
// Scene's edges refined too): a PNG file made there is the file of the drawn image, and rows
// copied there, the last drawn first, are its rows, whether on a pool or on this thread. It
// also runs when nothing is drawn or the view is refused.
TEST(SceneRenderer, WorkAfterTheDrawSeesEveryPixelFinalAndRunsOnce) {
  Scene scene;
  scene.AddComponent(PlaneAhead(800, 0, false));
  scene.AddComponent(Floor(-150));
  scene.AddComponent(WallRight(300));
  scene.Commit();
  WorkerPool pool(8);
  struct Case {
    const char* name;
    std::vector<K> kinds;
    WorkerPool* pool;
    int32_t texture_width;  // of the view's width: drawn
    int32_t view_height;    // 0: refused
  };
  const Case cases[] = {
      {"Scene and depth on a pool", {K::Scene, K::DepthPlanar}, &pool, kWidth, kHeight},
      {"Scene on this thread", {K::Scene}, nullptr, kWidth, kHeight},
      {"depth alone on a pool", {K::DepthPlanar}, &pool, kWidth, kHeight},
      {"a texture of another size", {K::Scene}, &pool, 8, kHeight},
      {"a refused view", {K::Scene}, &pool, kWidth, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FRenderView view = View(kWidth, c.view_height);
    FRHITexture2D texture;
    // Not a colour the draw makes: an item that ran early would copy it.
    texture.Resize(c.texture_width, kHeight, FLinearColor(0.9F, 0.1F, 0.9F, 1));
    std::vector<FRHITexture2D> others(c.kinds.size() - 1);
    std::vector<FRenderOutput> outputs = {{c.kinds[0], &texture, nullptr}};
    for (std::size_t k = 1; k < c.kinds.size(); ++k) {
      others[k - 1].Resize(kWidth, kHeight, FLinearColor(0, 0, 0, 1));
      outputs.push_back({c.kinds[k], &others[k - 1], nullptr});
    }
    auto rowOf = [&texture](int32_t y) {
      std::vector<uint8_t> rgba(static_cast<std::size_t>(texture.GetSizeXY().X) * 4);
      ReadTextureRowRgba8(texture, y, rgba.data());
      return rgba;
    };
    FPngEncoding encoding(texture.GetSizeXY().X, kHeight, [&rowOf](int32_t y, uint8_t* rgba) {
      const std::vector<uint8_t> row = rowOf(y);
      std::copy(row.begin(), row.end(), rgba);
    });
    // The rows' copies first, the last row (refined last) leading, then the file's items.
    std::vector<std::vector<uint8_t>> copied(kHeight);
    std::vector<std::atomic<int>> runs(copied.size() + encoding.ItemCount());
    const FAfterDrawWork after{runs.size(), [&](std::size_t item) {
                                 ++runs.at(item);
                                 if (item < copied.size())
                                   copied[kHeight - 1 - item] =
                                       rowOf(static_cast<int32_t>(kHeight - 1 - item));
                                 else
                                   encoding.RunItem(item - copied.size());
                               }};
    try {
      RenderView(scene.Snapshot(), view, FSceneLighting(), outputs, c.pool, after);
      EXPECT_GT(c.view_height, 0) << "no error";
    } catch (const std::invalid_argument&) {
      EXPECT_EQ(c.view_height, 0);
    }
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "item " << i;
    std::vector<uint8_t> rgba;
    for (int32_t y = 0; y < kHeight; ++y) {
      const std::vector<uint8_t> row = rowOf(y);
      EXPECT_TRUE(copied[static_cast<std::size_t>(y)] == row) << "row " << y;
      rgba.insert(rgba.end(), row.begin(), row.end());
    }
    EXPECT_TRUE(encoding.Finish() ==
                EncodePngRgba8(rgba.data(), rgba.size(), texture.GetSizeXY().X, kHeight));
    if (c.texture_width == kWidth && c.view_height > 0) {
      // Drawn over the colour it was made with, the refined edges of the Scene's wall included.
      EXPECT_NE(texture.Pixels()[0].G.GetFloat(), 0.1F);
    }
  }
}

}  // namespace
}  // namespace engine
