// The Scene kind's shading: textures by the primitives' projections and mip levels, the sun's
// shadows and the sky's light, point and spot lights, the sky by the sun's height, weather and
// anti-aliased edges; and the data kinds, which none of it touches.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/collision/eigen_conversions.h"
#include "engine/collision/scene.h"
#include "engine/render/scene_renderer.h"
#include "engine/render/scene_shading_internal.h"
#include "engine/render/scene_surface.h"
#include "engine/tests/render_frame.h"

namespace engine {
namespace {

using collision::BoxShape;
using collision::ComponentDesc;
using collision::CylinderShape;
using collision::PlaneShape;
using collision::Scene;
using collision::SphereShape;
using testing::Frame;
using testing::LinearOf;
using K = ESceneCaptureKind;

constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 90;

FRenderView View(const Eigen::Vector3d& location = Eigen::Vector3d(0, 0, 150),
                 const Eigen::Quaterniond& rotation = Eigen::Quaterniond::Identity()) {
  FRenderView view;
  view.width = kWidth;
  view.height = kHeight;
  view.location = location;
  view.rotation = rotation;
  return view;
}

Eigen::Quaterniond Pitch(double radians) {
  // Engine pitch is up for positive angles: about -y in this frame.
  return Eigen::Quaterniond(Eigen::AngleAxisd(-radians, Eigen::Vector3d::UnitY()));
}

std::shared_ptr<const FTextureMips> Texture(int32_t width, int32_t height,
                                            const std::vector<FColor>& texels) {
  std::vector<uint8_t> rgba;
  for (const FColor& c : texels) rgba.insert(rgba.end(), {c.R, c.G, c.B, 255});
  return std::make_shared<const FTextureMips>(width, height, rgba);
}

// Upper left red, upper right green, lower left blue, lower right white: 8 × 8 texels, so a
// sample inside a quarter is not blended with the next one.
std::shared_ptr<const FTextureMips> Quadrants() {
  std::vector<FColor> texels;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const FColor quarter[2][2] = {{FColor(255, 0, 0), FColor(0, 255, 0)},
                                    {FColor(0, 0, 255), FColor(255, 255, 255)}};
      texels.push_back(quarter[y / 4][x / 4]);
    }
  }
  return Texture(8, 8, texels);
}

std::shared_ptr<const FComponentSurface> Surface(
    std::shared_ptr<const FTextureMips> texture,
    const Eigen::Array3f& base = Eigen::Array3f::Ones(),
    const Eigen::Array2f& tiling = Eigen::Array2f::Ones()) {
  auto surface = std::make_shared<FComponentSurface>();
  FSurfaceMaterial material;
  material.base_color = base;
  material.texture = std::move(texture);
  material.tiling = tiling;
  surface->materials.push_back(material);
  return surface;
}

ComponentDesc Floor(std::shared_ptr<const FComponentSurface> surface = nullptr) {
  ComponentDesc desc;
  desc.actor_id = 1;
  desc.actor_name = "Floor";
  desc.shape = PlaneShape{{1e6, 1e6}};
  desc.material_color = FLinearColor(0.4F, 0.4F, 0.4F, 1);
  desc.stencil = 3;
  desc.render_custom_depth = true;
  desc.surface = std::move(surface);
  return desc;
}

ComponentDesc Box(const FVector& centre, const Eigen::Vector3d& half, int actor) {
  ComponentDesc desc;
  desc.actor_id = static_cast<collision::ActorId>(actor);
  desc.actor_name = "Box" + std::to_string(actor);
  desc.shape = BoxShape{half};
  desc.transform.Translation = centre;
  desc.material_color = FLinearColor(0.6F, 0.5F, 0.4F, 1);
  desc.stencil = 42;
  desc.render_custom_depth = true;
  return desc;
}

FSceneLighting Sun(const Eigen::Vector3f& toward) {
  FSceneLighting lighting;
  lighting.sun_direction = toward.normalized();
  return lighting;
}

// The pixel's linear colour.
Eigen::Array3f Linear(Frame& frame, std::size_t output, int32_t u, int32_t v) {
  return Eigen::Array3f(LinearOf(frame.Float(output, u, v, 0)),
                        LinearOf(frame.Float(output, u, v, 1)),
                        LinearOf(frame.Float(output, u, v, 2)));
}

float Luminance(const Eigen::Array3f& c) {
  return 0.2126F * c[0] + 0.7152F * c[1] + 0.0722F * c[2];
}

// Which of the quadrant texture's colours a lit pixel shows.
std::string Hue(const FColor& c) {
  const auto on = [](uint8_t v) {
    return v > 90;
  };
  const auto off = [](uint8_t v) {
    return v < 40;
  };
  if (on(c.R) && off(c.G) && off(c.B))
    return "red";
  if (off(c.R) && on(c.G) && off(c.B))
    return "green";
  if (off(c.R) && off(c.G) && on(c.B))
    return "blue";
  if (on(c.R) && on(c.G) && on(c.B) && std::abs(c.R - c.B) < 60)
    return "white";
  return "(" + std::to_string(c.R) + ", " + std::to_string(c.G) + ", " + std::to_string(c.B) + ")";
}

TEST(SceneShading, TexturesShowUprightOnBoxFacesAndPlanes) {
  struct Case {
    const char* name;
    ComponentDesc desc;
    FRenderView view;
  };
  // A 2 m box face filling the middle of the view from 3 m, and a plane seen from above with
  // +x at the top of the image.
  ComponentDesc box = Box(FVector(400, 0, 150), Eigen::Vector3d(100, 100, 100), 2);
  box.surface = Surface(Quadrants());
  ComponentDesc top = Box(FVector(0, 0, 0), Eigen::Vector3d(100, 100, 100), 2);
  top.surface = Surface(Quadrants());
  ComponentDesc plane = Floor(Surface(Quadrants()));
  plane.shape = PlaneShape{{100, 100}};
  const FRenderView ahead = View(Eigen::Vector3d(0, 0, 150));
  const FRenderView down = View(Eigen::Vector3d(0, 0, 400), Pitch(-M_PI / 2));
  const Case cases[] = {
      {"box face towards -x", box, ahead}, {"box top", top, down}, {"plane", plane, down}};
  for (const Case& c : cases) {
    Scene scene;
    scene.AddComponent(c.desc);
    scene.Commit();
    Frame frame({K::Scene}, c.view);
    // The sun behind the camera, high enough to light the face and the top fully.
    frame.Render(scene, c.view, Sun(Eigen::Vector3f(-0.6F, 0.1F, 0.8F)));
    // Inside each quarter of the face: it is 40 to 54 px across at 80 px focal length.
    const int32_t cu = kWidth / 2, cv = kHeight / 2, d = 10;
    EXPECT_EQ(Hue(frame.Bytes(0, cu - d, cv - d)), "red") << c.name;
    EXPECT_EQ(Hue(frame.Bytes(0, cu + d, cv - d)), "green") << c.name;
    EXPECT_EQ(Hue(frame.Bytes(0, cu - d, cv + d)), "blue") << c.name;
    EXPECT_EQ(Hue(frame.Bytes(0, cu + d, cv + d)), "white") << c.name;
  }
}

TEST(SceneShading, AFarTextureShowsItsMipLevelsAverageNotItsTexels) {
  // A one-texel black and white checker repeated every metre on the floor.
  std::vector<FColor> checker;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) checker.push_back((x + y) % 2 ? FColor::White() : FColor::Black());
  Scene scene;
  scene.AddComponent(Floor(
      Surface(Texture(64, 64, checker), Eigen::Array3f::Ones(), Eigen::Array2f::Constant(20000))));
  scene.Commit();
  const FRenderView view = View(Eigen::Vector3d(0, 0, 150), Pitch(-0.5));
  Frame frame({K::Scene}, view);
  frame.Render(scene, view, Sun(Eigen::Vector3f(0, 0, 1)));
  // Near the top of the view the floor lies some 35 m away: many texels to a pixel.
  std::vector<float> far;
  for (int32_t u = 10; u < 150; ++u) far.push_back(Luminance(Linear(frame, 0, u, 5)));
  const auto [low, high] = std::minmax_element(far.begin(), far.end());
  EXPECT_LT(*high - *low, 0.1F * *high) << "one grey, not texels";
  EXPECT_GT(*low, 0.05F);

  // Close by, a texel covers five pixels: black and white both show.
  Scene near;
  near.AddComponent(Floor(
      Surface(Texture(64, 64, checker), Eigen::Array3f::Ones(), Eigen::Array2f::Constant(5000))));
  near.Commit();
  const FRenderView down = View(Eigen::Vector3d(0, 0, 100), Pitch(-M_PI / 2));
  frame.Render(near, down, Sun(Eigen::Vector3f(0, 0, 1)));
  // Row 47 runs through the middle of a row of texels (row 45 would run between two, where
  // bilinear filtering blends black with white).
  std::vector<float> row;
  for (int32_t u = 20; u < 140; ++u) row.push_back(Luminance(Linear(frame, 0, u, 47)));
  const auto [dark, bright] = std::minmax_element(row.begin(), row.end());
  EXPECT_GT(*bright, 5.0F * *dark);
}

TEST(SceneShading, TheSunCastsShadowsThatTheSkyLightsDimly) {
  // A 2 m slab 1 m over the floor, the sun straight up: its shadow lies right below it.
  Scene scene;
  scene.AddComponent(Floor());
  scene.AddComponent(Box(FVector(500, 0, 100), Eigen::Vector3d(100, 100, 5), 2));
  scene.Commit();
  const FRenderView view = View(Eigen::Vector3d(0, 0, 60), Pitch(-0.05));
  Frame frame({K::Scene, K::Segmentation}, view);
  frame.Render(scene, view, Sun(Eigen::Vector3f(0, 0, 1)));
  // The floor below the slab's middle and the floor off to the side at the same distance.
  const Eigen::Array3f shadowed = Linear(frame, 0, kWidth / 2, 50);
  const Eigen::Array3f lit = Linear(frame, 0, 5, 50);
  EXPECT_EQ(frame.Bytes(1, kWidth / 2, 50), SegmentationColorOf(3)) << "that is the floor";
  EXPECT_LT(Luminance(shadowed), 0.4F * Luminance(lit));
  EXPECT_GT(Luminance(shadowed), 0.02F) << "dark, not black";
}

TEST(SceneShading, TheSkyFollowsTheSunsHeightAndShowsItsDisk) {
  Scene scene;
  scene.Commit();
  const FRenderView up = View(Eigen::Vector3d(0, 0, 0), Pitch(0.5));
  Frame frame({K::Scene}, up);
  // The sun behind the camera, so its glow stays out of the view.
  auto sky = [&](float height) {
    const float ground = std::sqrt(1 - height * height);
    frame.Render(scene, up, Sun(Eigen::Vector3f(-ground, 0, height)));
    return Linear(frame, 0, kWidth / 2, kHeight / 2);
  };
  const Eigen::Array3f noon = sky(0.95F), dusk = sky(0.02F), night = sky(-0.4F);
  EXPECT_GT(noon[2], noon[0]) << "blue by day";
  EXPECT_LT(Luminance(dusk), 0.6F * Luminance(noon)) << "darker at dusk";
  EXPECT_GT(dusk[0] / dusk[2], 1.5F * noon[0] / noon[2]) << "redder at dusk";
  EXPECT_LT(Luminance(night), 0.2F * Luminance(dusk)) << "darker still at night";

  // Looking straight at the sun: its disk at the centre, the sky beside it.
  const Eigen::Vector3f toward = Eigen::Vector3f(1, 0, 1).normalized();
  const FRenderView at_sun = View(Eigen::Vector3d(0, 0, 0), Pitch(M_PI / 4));
  frame.Render(scene, at_sun, Sun(toward));
  const FColor disk = frame.Bytes(0, kWidth / 2, kHeight / 2);
  EXPECT_GT(std::min({disk.R, disk.G, disk.B}), 240);
  EXPECT_LT(Luminance(Linear(frame, 0, 5, kHeight / 2)), 0.5F);
}

TEST(SceneShading, PointAndSpotLightsLightTheNightWithFallOff) {
  Scene scene;
  scene.AddComponent(Floor());
  scene.Commit();
  const FRenderView down = View(Eigen::Vector3d(0, 0, 800), Pitch(-M_PI / 2));
  Frame frame({K::Scene}, down);
  FSceneLighting night = Sun(Eigen::Vector3f(0.3F, 0, -0.95F));
  frame.Render(scene, down, night);
  const float dark = Luminance(Linear(frame, 0, kWidth / 2, kHeight / 2));

  // A lamp 2 m over the floor below the camera's centre, reaching 6 m.
  FSceneLight lamp;
  lamp.position = Eigen::Vector3f(0, 0, 200);
  lamp.intensity = Eigen::Vector3f::Constant(2000);
  lamp.attenuation_radius = 600;
  FSceneLighting lamplit = night;
  lamplit.lights.push_back(lamp);
  frame.Render(scene, down, lamplit);
  // 80 px focal length at 8 m: 10 cm a pixel.
  const float below = Luminance(Linear(frame, 0, kWidth / 2, kHeight / 2));
  const float two_m = Luminance(Linear(frame, 0, kWidth / 2 + 20, kHeight / 2));
  const float beyond = Luminance(Linear(frame, 0, 2, 2));  // about 9 m off: out of reach
  EXPECT_GT(below, 10 * dark + 0.1F);
  EXPECT_LT(two_m, 0.6F * below) << "falls off with distance";
  EXPECT_GT(two_m, dark);
  EXPECT_NEAR(beyond, dark, 1e-3F);

  // A spot pointing straight down with a 15° cone: lit at its foot, dark 2 m off.
  FSceneLight spot = lamp;
  spot.direction = -Eigen::Vector3f::UnitZ();
  spot.cos_inner = std::cos(10.0F * static_cast<float>(M_PI) / 180);
  spot.cos_outer = std::cos(15.0F * static_cast<float>(M_PI) / 180);
  FSceneLighting spotlit = night;
  spotlit.lights.push_back(spot);
  frame.Render(scene, down, spotlit);
  EXPECT_NEAR(Luminance(Linear(frame, 0, kWidth / 2, kHeight / 2)), below, 0.02F * below);
  EXPECT_NEAR(Luminance(Linear(frame, 0, kWidth / 2 + 20, kHeight / 2)), dark, 1e-3F);
}

TEST(SceneShading, EveryWeatherParameterChangesTheImageAndFogVeilsByDistance) {
  Scene scene;
  scene.AddComponent(Floor());
  scene.AddComponent(Box(FVector(1500, 300, 150), Eigen::Vector3d(100, 100, 150), 2));
  scene.Commit();
  // Floor from near to the horizon, the box and the sky.
  const FRenderView view = View(Eigen::Vector3d(0, 0, 150), Pitch(-0.15));
  Frame frame({K::Scene}, view);
  const FSceneLighting clear = Sun(Eigen::Vector3f(-0.5F, 0.2F, 0.8F));
  frame.Render(scene, view, clear);
  const std::vector<FColor> before = frame.AllBytes(0);
  auto changed = [&](const FSceneLighting& lighting) {
    frame.Render(scene, view, lighting);
    const std::vector<FColor> after = frame.AllBytes(0);
    int count = 0;
    for (std::size_t i = 0; i < after.size(); ++i) count += after[i] != before[i];
    return count;
  };
  float FSceneWeather::*const amounts[] = {&FSceneWeather::rain,       &FSceneWeather::road_wetness,
                                           &FSceneWeather::snow,       &FSceneWeather::road_snow,
                                           &FSceneWeather::maple_leaf, &FSceneWeather::road_leaf,
                                           &FSceneWeather::dust,       &FSceneWeather::fog};
  for (float FSceneWeather::*amount : amounts) {
    FSceneLighting weather = clear;
    weather.weather.*amount = 0.5F;
    const int some = changed(weather);
    weather.weather.*amount = 1.0F;
    const int full = changed(weather);
    EXPECT_GT(some, kWidth * kHeight / 100) << "parameter #" << (&amount - amounts);
    EXPECT_GE(full, some) << "parameter #" << (&amount - amounts);
  }
  FSceneLighting none = clear;
  none.weather = FSceneWeather();
  EXPECT_EQ(changed(none), 0) << "no weather draws as clear";

  // Fog: a far pixel of the floor comes nearer to the sky's veiled colour than a near one.
  FSceneLighting fog = clear;
  fog.weather.fog = 1.0F;
  frame.Render(scene, view, fog);
  const Eigen::Array3f fog_sky = Linear(frame, 0, 5, 2);
  const Eigen::Array3f near_fog = Linear(frame, 0, 5, kHeight - 2);
  const Eigen::Array3f far_fog = Linear(frame, 0, 5, kHeight / 2 - 12);
  frame.Render(scene, view, clear);
  const Eigen::Array3f near_clear = Linear(frame, 0, 5, kHeight - 2);
  EXPECT_LT((far_fog - fog_sky).matrix().norm(), 0.5F * (near_fog - fog_sky).matrix().norm());
  EXPECT_LT((near_fog - near_clear).matrix().norm(), 0.25F * (near_clear - fog_sky).matrix().norm())
      << "a near pixel keeps most of its colour";
}

TEST(SceneShading, WetGroundIsDarkerSnowWhiterAndDustBrown) {
  Scene scene;
  scene.AddComponent(Floor());
  scene.Commit();
  const FRenderView view = View(Eigen::Vector3d(0, 0, 150), Pitch(-0.6));
  Frame frame({K::Scene}, view);
  // The floor 2 m away (near the bottom of the view) and 16 m away (at its top).
  auto floor = [&](FSceneWeather weather, int32_t v) {
    FSceneLighting lighting = Sun(Eigen::Vector3f(-0.3F, 0.6F, 0.74F));
    lighting.weather = weather;
    frame.Render(scene, view, lighting);
    return Linear(frame, 0, 20, v);
  };
  const int32_t near = kHeight - 10, far = 0;
  const Eigen::Array3f dry = floor(FSceneWeather(), near);
  FSceneWeather wet;
  wet.road_wetness = 1;
  FSceneWeather snow;
  snow.road_snow = 1;
  FSceneWeather dust;
  dust.dust = 1;
  EXPECT_LT(Luminance(floor(wet, near)), 0.8F * Luminance(dry));
  EXPECT_GT(Luminance(floor(snow, near)), 1.5F * Luminance(dry));
  const Eigen::Array3f dry_far = floor(FSceneWeather(), far);
  const Eigen::Array3f dusty = floor(dust, far);
  EXPECT_GT(dusty[0] / dusty[2], 1.2F * dry_far[0] / dry_far[2]);
}

TEST(SceneShading, EdgesAreSampledAcrossThePixelWhileDataKindsStayExact) {
  // A box against the sky, its side edge falling part-way across pixel columns.
  Scene scene;
  scene.AddComponent(Box(FVector(500, 33.3F, 150), Eigen::Vector3d(50, 50, 400), 2));
  scene.Commit();
  const FRenderView view = View();
  Frame frame({K::Scene, K::Segmentation, K::DepthPlanar}, view);
  frame.Render(scene, view, Sun(Eigen::Vector3f(-0.6F, -0.2F, 0.77F)));
  const int32_t v = kHeight / 2;
  const float box = Luminance(Linear(frame, 0, kWidth / 2 + 5, v));
  const float sky = Luminance(Linear(frame, 0, kWidth - 2, v));
  int blended = 0;
  for (int32_t u = kWidth / 2; u < kWidth; ++u) {
    const float l = Luminance(Linear(frame, 0, u, v));
    if (l > std::min(box, sky) + 0.01F && l < std::max(box, sky) - 0.01F)
      ++blended;
    const FColor segmentation = frame.Bytes(1, u, v);
    EXPECT_TRUE(segmentation == SegmentationColorOf(42) || segmentation == FColor::Black()) << u;
    const float depth = frame.Float(2, u, v);
    EXPECT_TRUE(depth == 65504.0F || std::fabs(depth - 4.5F) < 0.01F) << u << ": " << depth;
  }
  EXPECT_GE(blended, 1) << "the edge pixel mixes the box and the sky";
}

TEST(SceneShading, TheSceneImageIsTheSameWhateverThreadsDrawIt) {
  // Rows of boxes with their shadows on a textured floor: edges to sample all over the image,
  // where each band of rows reads its neighbours' first-stage pixels; and falling rain over it.
  Scene scene;
  scene.AddComponent(Floor(Surface(Quadrants(), Eigen::Array3f::Ones(), {400, 400})));
  int actor = 2;
  for (int row = 0; row < 8; ++row) {
    for (int column = -6; column <= 6; ++column) {
      scene.AddComponent(Box(FVector(400 + 150 * row, 90 * column + 20 * row, 40),
                             Eigen::Vector3d(12, 12, 40 + 5 * column), actor++));
    }
  }
  scene.Commit();
  FSceneLighting lighting = Sun(Eigen::Vector3f(-0.5F, 0.4F, 0.6F));
  lighting.weather.rain = 0.5F;
  FRenderView view = View(Eigen::Vector3d(0, 0, 150), Pitch(-0.3));
  view.width = 320;
  view.height = 180;
  const auto draw = [&](WorkerPool* pool) {
    FRHITexture2D texture;
    texture.Resize(view.width, view.height, FLinearColor(0, 0, 0, 1));
    std::vector<FRenderOutput> outputs{{K::Scene, &texture, nullptr}};
    RenderView(scene.Snapshot(), view, lighting, outputs, pool);
    const FFloat16Color* p = texture.Pixels();
    return std::vector<FFloat16Color>(p, p + static_cast<std::size_t>(view.width) * view.height);
  };
  const std::vector<FFloat16Color> alone = draw(nullptr);
  WorkerPool pool(8);
  for (int pass = 0; pass < 20; ++pass) {
    const std::vector<FFloat16Color> pooled = draw(&pool);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < alone.size(); ++i) {
      differing += alone[i].R.Encoded != pooled[i].R.Encoded ||
                   alone[i].G.Encoded != pooled[i].G.Encoded ||
                   alone[i].B.Encoded != pooled[i].B.Encoded;
    }
    ASSERT_EQ(differing, 0U) << "pass " << pass;
  }
}

TEST(SceneShading, ThreeChannelsEncodeAsEachAloneWithTheirBrightness) {
  // Every step of the table's curve, its ends and what lies beyond them.
  std::vector<float> values = {0.0F,
                               -0.0F,
                               -1.0F,
                               1.0F,
                               1.5F,
                               1e-30F,
                               std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
  for (int i = 0; i <= 3 * 4096; ++i) {
    const float root = static_cast<float>(i) / (3 * 4096);
    values.push_back(root * root);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Eigen::Array3f linear(values[i], values[(i * 7 + 3) % values.size()],
                                values[(i * 13 + 5) % values.size()]);
    FFloat16 halves[3];
    const float brightness = render_internal::SrgbEncodedHalvesAndBrightness(linear, halves);
    float expected = 0.0F;
    for (int c = 0; c < 3; ++c) {
      const FFloat16 alone = render_internal::SrgbEncodedHalf(linear[c]);
      ASSERT_EQ(halves[c].Encoded, alone.Encoded) << "channel " << c << " of " << linear[c];
      expected += (c == 0 ? 0.299F : c == 1 ? 0.587F : 0.114F) * alone.GetFloat();
    }
    EXPECT_NEAR(brightness, expected, 1e-6F) << linear.transpose();
    // A batch's pixel words hold the same halves (alpha 1) and brightness.
    uint64_t word = 0;
    float batch_brightness = 0.0F;
    render_internal::SrgbEncodedPixels(&linear, 1, &word, &batch_brightness);
    EXPECT_EQ(word, uint64_t{halves[0].Encoded} | uint64_t{halves[1].Encoded} << 16 |
                        uint64_t{halves[2].Encoded} << 32 | uint64_t{0x3C00} << 48);
    EXPECT_EQ(batch_brightness, brightness);
  }
}

TEST(SceneShading, BatchedRayDirectionsAndDistancesHaveTheBitsOfEigensOwn) {
  // Camera rays of every heading and length, the far distance, tiny, huge and degenerate ones,
  // in batches of every remainder past the four that go together.
  std::vector<collision::TraceSegment> segments;
  const float lengths[] = {1e-20F, 0.37F, 1.0F, 10.0F, 3e5F, 1e19F};
  for (int i = 0; i < 400; ++i) {
    const float a = 0.137F * static_cast<float>(i), b = 0.071F * static_cast<float>(i);
    collision::TraceSegment s;
    s.start = Eigen::Vector3f(12.5F * std::sin(a), -3.25F * i, 140.0F + std::cos(b));
    const Eigen::Vector3f direction(std::cos(a) * std::cos(b), std::sin(a) * std::cos(b),
                                    std::sin(b));
    s.end = s.start + lengths[i % 6] * direction;
    segments.push_back(s);
  }
  segments.push_back({Eigen::Vector3f(1, 2, 3), Eigen::Vector3f(1, 2, 3)});  // no length
  segments.push_back({Eigen::Vector3f::Zero(), Eigen::Vector3f(0, 0, -kFarRenderDistance)});
  const auto bits_of = [](const float* values, std::size_t count) {
    std::vector<uint32_t> bits(count);
    std::memcpy(bits.data(), values, count * sizeof(float));
    return bits;
  };
  for (std::size_t count : {segments.size(), std::size_t{1}, std::size_t{3}, std::size_t{6}}) {
    std::vector<Eigen::Vector3f> directions(count), expected_directions(count);
    std::vector<float> distances(count), expected_distances(count);
    const Eigen::Vector3f eye(3.5F, -120.25F, 141.0F);
    render_internal::UnitDirections(segments.data(), count, directions.data());
    render_internal::DistancesFrom(eye, segments.data(), count, distances.data());
    for (std::size_t i = 0; i < count; ++i) {
      const Eigen::Vector3f along = segments[i].end - segments[i].start;
      expected_directions[i] = along / along.norm();
      expected_distances[i] = (segments[i].start - eye).norm();
    }
    EXPECT_EQ(bits_of(distances.data(), count), bits_of(expected_distances.data(), count))
        << count << " segments";
    EXPECT_EQ(bits_of(directions[0].data(), 3 * count),
              bits_of(expected_directions[0].data(), 3 * count))
        << count << " segments";
  }
}

// The data kinds of a fixed scene as the renderer drew them before Scene shading had textures,
// shadows, lights or weather; none of those may change them.
struct Golden {
  int orthographic;
  int kind;
  uint64_t hash;
};
const Golden kGolden[] = {
    {0, 1, 0xc51dfdbf25e34192ULL}, {0, 2, 0x28af7cb942d32302ULL}, {0, 3, 0x79ff098fec8920a6ULL},
    {0, 4, 0x43557022bf5a1b5fULL}, {0, 5, 0x6f256f30daf36f47ULL}, {0, 6, 0x459d59693d57a944ULL},
    {0, 7, 0x63790e6187bca3caULL}, {1, 1, 0x84f27d6c8f41a57cULL}, {1, 2, 0x75ffb6c64b6de808ULL},
    {1, 3, 0xa3af5699912b500bULL}, {1, 4, 0x0cb8e6be9e6913f7ULL}, {1, 5, 0xd717312094a58b03ULL},
    {1, 6, 0x49a957f0b6d35c18ULL}, {1, 7, 0x9b621371f9cb6473ULL},
};

uint64_t Hash(const FRHITexture2D& texture) {
  uint64_t h = 1469598103934665603ULL;  // FNV-1a over the halves
  const FFloat16Color* p = texture.Pixels();
  const size_t n = static_cast<size_t>(texture.GetSizeXY().X) * texture.GetSizeXY().Y;
  for (size_t i = 0; i < n; ++i) {
    for (uint16_t c : {p[i].R.Encoded, p[i].G.Encoded, p[i].B.Encoded, p[i].A.Encoded}) {
      h ^= c;
      h *= 1099511628211ULL;
    }
  }
  return h;
}

TEST(SceneShading, DataKindsAreByteForByteWhatTheyWereWhateverTheSceneShows) {
  const auto textured = Surface(Quadrants());
  for (bool effects : {false, true}) {
    Scene scene;
    ComponentDesc floor = Floor(effects ? textured : nullptr);
    floor.shape = PlaneShape{{5000, 5000}};
    scene.AddComponent(floor);
    ComponentDesc box = Box(FVector(600, -150, 60), Eigen::Vector3d(50, 80, 60), 2);
    box.transform.Rotation =
        collision::ToFQuat(Eigen::Quaterniond(Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ())));
    box.material_color = FLinearColor(1, 1, 1, 1);
    scene.AddComponent(box);
    ComponentDesc ball;
    ball.actor_id = 3;
    ball.shape = SphereShape{70};
    ball.transform.Translation = FVector(900, 200, 120);
    ball.stencil = 200;
    ball.render_custom_depth = true;
    scene.AddComponent(ball);
    ComponentDesc post;
    post.actor_id = 4;
    post.shape = CylinderShape{30, 150};
    post.transform.Translation = FVector(1400, -400, 150);
    post.transform.Scale3D = FVector(1, 2, 1);
    if (effects)
      post.surface = textured;
    scene.AddComponent(post);
    scene.Commit();
    FSceneLighting lighting;
    if (effects) {
      lighting.weather = {1, 1, 1, 1, 1, 1, 1, 1, 12.5};
      FSceneLight lamp;
      lamp.position = Eigen::Vector3f(300, 0, 200);
      lamp.intensity = Eigen::Vector3f::Constant(5000);
      lighting.lights.push_back(lamp);
    }
    for (int orthographic = 0; orthographic < 2; ++orthographic) {
      FRenderView view;
      view.width = 160;
      view.height = 90;
      view.location = Eigen::Vector3d(0, 0, 150);
      view.rotation = Eigen::AngleAxisd(0.15, Eigen::Vector3d::UnitY());
      view.orthographic = orthographic == 1;
      view.ortho_width = 2000;
      std::vector<FRHITexture2D> textures(8);
      std::vector<FRenderOutput> outputs;
      for (int kind = 0; kind < 8; ++kind) {
        textures[kind].Resize(view.width, view.height, FLinearColor(0, 0, 0, 1));
        // The Scene image drawn in the same pass, when effects are on.
        if (kind > 0 || effects)
          outputs.push_back({static_cast<ESceneCaptureKind>(kind), &textures[kind], nullptr});
      }
      WorkerPool pool(3);
      RenderView(scene.Snapshot(), view, lighting, outputs, &pool);
      // The planar depth also beside the Scene alone and on its own, as image requests ask
      // them, and by this thread alone.
      FRHITexture2D pair_scene, pair_depth, lone_depth;
      for (FRHITexture2D* texture : {&pair_scene, &pair_depth, &lone_depth})
        texture->Resize(view.width, view.height, FLinearColor(0, 0, 0, 1));
      RenderView(scene.Snapshot(), view, lighting,
                 {{K::Scene, &pair_scene, nullptr}, {K::DepthPlanar, &pair_depth, nullptr}}, &pool);
      RenderView(scene.Snapshot(), view, lighting, {{K::DepthPlanar, &lone_depth, nullptr}},
                 nullptr);
      for (const Golden& golden : kGolden) {
        if (golden.orthographic == orthographic) {
          const std::string what = std::string(orthographic ? ", orthographic" : "") +
                                   (effects ? ", with every effect" : "");
          EXPECT_EQ(Hash(textures[golden.kind]), golden.hash) << "kind " << golden.kind << what;
          if (golden.kind == 1) {
            EXPECT_EQ(Hash(pair_depth), golden.hash) << "beside the Scene" << what;
            EXPECT_EQ(Hash(lone_depth), golden.hash) << "alone" << what;
          }
        }
      }
      if (effects) {
        EXPECT_EQ(Hash(pair_scene), Hash(textures[0]))
            << "the Scene beside its depth" << (orthographic ? ", orthographic" : "");
      }
    }
  }
}

}  // namespace
}  // namespace engine
