// What a camera's settings do to the pixels it draws, and how its captures refresh.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Source/Camera/pip_camera.h"
#include "Source/Camera/pip_camera_class.h"
#include "Source/Camera/scene_image_capture.h"
#include "Source/Camera/tests/shipped_assets.h"
#include "Source/global_ned_transform.h"
#include "Source/tests/on_worker.h"
#include "Source/vonrel_registration.h"
#include "engine/assets/static_mesh.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/render/cine_camera_component.h"
#include "engine/render/scene_capture_component.h"
#include "engine/runtime/engine.h"
#include "engine/runtime/render_thread.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using engine::FColor;
using engine::FVector;

// Shared by sized(), read() and the bare capture's target. The tests compare whole pixel vectors,
// so all three must agree on 64 by 36, or read() would cover a different rectangle from the one
// drawn.
constexpr int kWidth = 64;
constexpr int kHeight = 36;

ImageType kind(int t) {
  return static_cast<ImageType>(t);
}

// The shipped camera over an empty level with a box 8 m ahead, its edges and the sky in view.
class PipCameraEffectsTest : public ::testing::Test {
 protected:
  // Types are registered and the level and assets written before the engine starts over that
  // directory. A failed ASSERT here makes GoogleTest skip the test body, so the tests use world_
  // without checking it.
  void SetUp() override {
    registerVonrelTypes();
    content_.Write("assets.json", testing::shippedAssets());
    content_.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    engine::FActorSpawnParameters params;
    params.Name = "Box";
    // The box's centre is 800 units ahead of the cameras, which spawn at the origin. It is one
    // metre deep, so its near face lies at 800 - 50 = 750 units, the 7.5 m the refresh test reads
    // back from DepthPlanar.
    auto* box = engine::Cast<engine::AStaticMeshActor>(world_->SpawnActor(
        engine::AStaticMeshActor::StaticClass(), engine::FTransform(FVector(800, 0, 0)), params));
    ASSERT_NE(box, nullptr);
    box->GetStaticMeshComponent()->SetStaticMesh(
        engine::LoadObject<engine::UStaticMesh>("/Game/Meshes/Cube"));
    // 10 m by 6 m, 7.5 m away: its edges lie where a lens distorts.
    box->SetActorScale3D(FVector(1, 10, 6));
  }

  // Returns a camera at the origin with its settings already applied; anything a test sets through
  // the camera's own methods comes after them. The counter gives each actor its own name. A
  // function that returns a value can't use ASSERT, so a failed spawn is recorded and null
  // returned, and callers check again.
  APIPCamera* spawnCamera(const CameraSettings& settings) {
    engine::FActorSpawnParameters params;
    params.Name = "Camera" + std::to_string(++spawned_);
    auto* camera = engine::Cast<APIPCamera>(
        world_->SpawnActor(loadPipCameraClass(), engine::FTransform(), params));
    EXPECT_NE(camera, nullptr);
    if (camera != nullptr)
      camera->applyCameraSettings(settings, ned_);
    return camera;
  }

  static CameraSettings sized() {
    CameraSettings settings;
    // The entries are bound by reference, since the sizes have to land in the map and not in a
    // copy. Only sizes change: gamma, exposure and angle keep their defaults.
    for (auto& [key, capture] : settings.capture_settings) {
      capture.width = kWidth;
      capture.height = kHeight;
    }
    return settings;
  }

  // The kind's pixels after a frame that draws it.
  std::vector<FColor> draw(APIPCamera* camera, ImageType type) {
    // Enabling comes first: with `true` as second argument the lookups on the next lines return
    // null for a kind that is off. CaptureSceneDeferred only asks for the drawing, which happens
    // in the Tick, so the target can be read only after that.
    camera->setImageTypeEnabled(type, true);
    camera->captureComponentOf(type, true)->CaptureSceneDeferred();
    engine_->Tick();
    return read(camera->renderTargetOf(type, true));
  }

  static std::vector<FColor> read(const engine::UTextureRenderTarget2D* target) {
    std::vector<FColor> bytes;
    engine::FTextureRenderTargetResource* resource = target->GetRenderTargetResource();
    // The lambda runs on the render thread and writes into this function's locals by reference.
    // The flush below waits for it; without that wait `bytes` could be returned half filled, and
    // the lambda could touch a dead stack frame.
    engine::EnqueueRenderCommand("Read", [&] {
      engine::FRHICommandListExecutor::GetImmediateCommandList().ReadSurfaceData(
          resource->GetRenderTargetTexture(), engine::FIntRect(0, 0, kWidth, kHeight), bytes,
          engine::FReadSurfaceDataFlags());
    });
    engine::FlushRenderingCommands();
    return bytes;
  }

  // An image call over `camera` alone (named "0") on a worker while nothing ticks: it draws from
  // the frame the game loop published last.
  static std::vector<ImageResult> unticked(APIPCamera* camera,
                                           const std::vector<ImageQuery>& queries) {
    // The call runs on another thread while this one, the game thread, only waits. Borrowing
    // `queries` by reference holds because this function doesn't return before the call has ended.
    auto outcome = std::async(std::launch::async, [camera, &queries] {
      NamedObjectMap<APIPCamera> cameras;
      cameras.insert("0", camera);
      std::vector<ImageResult> results;
      SceneImageCapture(cameras).captureImageSet(queries, results);
      return results;
    });
    // A call that needed the game thread would never end.
    EXPECT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Hands over the results, or rethrows here whatever the call threw on its worker.
    return outcome.get();
  }

  // The first call for the kinds of `queries`: it has the frames hold them from now on.
  void watch(APIPCamera* camera, const std::vector<ImageQuery>& queries) {
    // The results are dropped, as only the lasting effect on later frames matters. A test
    // therefore calls this first, then ticks to publish a frame holding these kinds, and only then
    // uses unticked().
    testing::onWorker(*engine_, [camera, &queries] {
      NamedObjectMap<APIPCamera> cameras;
      cameras.insert("0", camera);
      std::vector<ImageResult> results;
      SceneImageCapture(cameras).captureImageSet(queries, results);
    });
  }

  // Drops alpha and packs three bytes a pixel in the order of an image result: pixel k starts at 3
  // * k, with its red at 3 * k + 2.
  static std::vector<uint8_t> bgr(const std::vector<FColor>& pixels) {
    std::vector<uint8_t> bytes;
    for (const FColor& c : pixels) bytes.insert(bytes.end(), {c.B, c.G, c.R});
    return bytes;
  }

  engine::testing::TempContent content_;
  // Declared after content_ and so destroyed before it: the engine is gone by the time its content
  // directory is removed. world_ is borrowed from this engine and valid only as long as it lives.
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
  GlobalNedTransform ned_{engine::FTransform(), nullptr, 100};
  int spawned_ = 0;
};

// A default camera, its gamma, focus and distortion material included, draws the renderer's own
// pixels: those of a bare capture at the same place.
TEST_F(PipCameraEffectsTest, DefaultSettingsDrawWhatABareCaptureDraws) {
  APIPCamera* camera = spawnCamera(sized());
  ASSERT_NE(camera, nullptr);
  engine::FActorSpawnParameters params;
  params.Name = "Bare";
  engine::AActor* bare = world_->SpawnActor(engine::AActor::StaticClass(), {}, params);
  // The plain actor gets a root at its own default transform, so the captures attached to it look
  // from the origin, just as the camera does.
  bare->SetRootComponent(bare->NewComponent<engine::USceneComponent>("Root"));
  for (const ImageType type : {ImageType::Scene, ImageType::Segmentation}) {
    auto* capture = bare->NewComponent<engine::USceneCaptureComponent2D>(
        "Capture" + std::to_string(static_cast<int>(type)));
    capture->AttachToComponent(bare->GetRootComponent(),
                               engine::FAttachmentTransformRules::KeepRelativeTransform());
    capture->RegisterComponent();
    // The cast relies on both enums numbering the kinds alike, which the shipped camera's test
    // checks for every kind.
    capture->CaptureKind = static_cast<engine::ESceneCaptureKind>(type);
    // With both flags off the capture draws only when asked, so the one frame ticked below is the
    // one compared.
    capture->bCaptureEveryFrame = false;
    capture->bCaptureOnMovement = false;
    engine::UTextureRenderTarget2D target;
    target.InitAutoFormat(kWidth, kHeight);
    capture->TextureTarget = &target;
    capture->CaptureSceneDeferred();
    engine_->Tick();
    const std::vector<FColor> expected = read(&target);
    // The target is a local of this iteration while the capture lives on with its actor. It is
    // detached before draw() ticks again and before the target goes out of scope, or a later frame
    // would draw through a dangling pointer.
    capture->TextureTarget = nullptr;
    // The two images come from different frames, so they can be equal only if nothing in the
    // default settings varies with time, as noise would.
    EXPECT_EQ(draw(camera, type), expected) << static_cast<int>(type);
  }
}

// Each case draws Scene with a fresh camera and compares it with one plain image. Cases marked
// false matter as much as the others: they pin down which settings must stay out of the captures.
TEST_F(PipCameraEffectsTest, EachSettingThatShouldReachesTheScenePixels) {
  struct Case {
    const char* name;
    std::function<void(CameraSettings&)> settings;
    std::function<void(APIPCamera&)> camera;
    bool changes_scene;
  };
  // A generic lambda, so that the same do-nothing value fits both the settings slot and the camera
  // slot of a case.
  const auto none = [](auto&) {};
  const Case cases[] = {
      {"noise enabled for Scene",
       [](CameraSettings& s) {
         s.noise_settings[0].enabled = true;
       },
       none, true},
      {"noise enabled for the on-screen view only",
       [](CameraSettings& s) {
         s.noise_settings[-1].enabled = true;
       },
       none, false},
      {"target gamma 2.2 for Scene",
       [](CameraSettings& s) {
         s.capture_settings[0].target_gamma = 2.2F;
       },
       none, true},
      {"exposure bias of the view",
       [](CameraSettings& s) {
         s.capture_settings[-1].auto_exposure_bias = 1.0F;
       },
       none, true},
      // The view's post-processing is copied over each capture's own.
      {"exposure bias of Scene alone",
       [](CameraSettings& s) {
         s.capture_settings[0].auto_exposure_bias = 1.0F;
       },
       none, false},
      {"lens distortion K1", none,
       [](APIPCamera& c) {
         ASSERT_TRUE(c.setDistortionParam("K1", 0.3F));
       },
       true},
      // The captures' field of view is not the lens's.
      {"focal length 50 mm", none,
       [](APIPCamera& c) {
         c.setFocalLength(50.0F);
       },
       false},
      {"focused 10 cm ahead on a 36 mm sensor", none,
       [](APIPCamera& c) {
         c.setFilmbackSettings(36.0F, 24.0F);
         c.setFocusAperture(1.2F);
         c.setFocusDistance(10.0F);
         c.enableManualFocus(true);
       },
       true},
      {"focus disabled", none,
       [](APIPCamera& c) {
         c.setFocusDistance(10.0F);
         c.enableManualFocus(false);
       },
       false},
  };
  // Drawn before any case runs, while the world's distortion parameters are still zero.
  const std::vector<FColor> plain = draw(spawnCamera(sized()), ImageType::Scene);
  for (const Case& c : cases) {
    CameraSettings settings = sized();
    // The settings half of a case must run before the spawn, which applies them. The camera half
    // runs afterwards on the live actor, so it has the last word.
    c.settings(settings);
    APIPCamera* camera = spawnCamera(settings);
    ASSERT_NE(camera, nullptr);
    c.camera(*camera);
    // One differing pixel makes the vectors unequal; the case asks only whether the setting shows,
    // not how strongly.
    EXPECT_EQ(draw(camera, ImageType::Scene) != plain, c.changes_scene) << c.name;
    // Distortion parameters belong to the world, not to this camera. Left at 0.3, K1 would bend
    // the images of every later case and make those expected to match the plain one fail.
    ASSERT_TRUE(camera->setDistortionParam("K1", 0.0F));
  }
}

TEST_F(PipCameraEffectsTest, NoiseStaysWithItsKindAndDistortionReachesEveryKind) {
  APIPCamera* plain_camera = spawnCamera(sized());
  const std::vector<FColor> plain_depth = draw(plain_camera, ImageType::DepthVis);
  CameraSettings settings = sized();
  settings.noise_settings[0].enabled = true;
  APIPCamera* camera = spawnCamera(settings);
  // Noise is enabled for kind 0 alone, so the DepthVis image must stay identical to that of a
  // camera without noise.
  EXPECT_EQ(draw(camera, ImageType::DepthVis), plain_depth);
  ASSERT_TRUE(camera->setDistortionParam("K1", 0.3F));
  EXPECT_NE(draw(camera, ImageType::DepthVis), plain_depth);
}

// An image call draws from the frame the game loop published, into buffers of its own: its
// pixels are those the same frame drew into the camera's targets, every effect included, and
// the effects show.
TEST_F(PipCameraEffectsTest, ACallsImagesAreWhatItsFrameDrewIntoTheTargets) {
  struct Case {
    const char* name;
    std::function<void(CameraSettings&)> settings;
    std::function<void(APIPCamera&)> camera;
  };
  // The first case uses this for both halves, and it must stay first: its images become `plain`,
  // which each later case has to differ from.
  const auto none = [](auto&) {};
  const Case cases[] = {
      {"default", none, none},
      {"noise on every kind",
       [](CameraSettings& s) {
         // The numbers of Scene, DepthVis and Segmentation, the three kinds queried below.
         for (const int t : {0, 3, 5}) s.noise_settings[t].enabled = true;
       },
       none},
      {"gamma and exposure",
       [](CameraSettings& s) {
         s.capture_settings[0].target_gamma = 2.2F;
         s.capture_settings[-1].auto_exposure_bias = -1.0F;
       },
       none},
      {"lens distortion", none,
       [](APIPCamera& c) {
         ASSERT_TRUE(c.setDistortionParam("K1", 0.3F));
       }},
      {"near focus", none,
       [](APIPCamera& c) {
         c.setFilmbackSettings(36.0F, 24.0F);
         c.setFocusAperture(1.2F);
         c.setFocusDistance(10.0F);
         c.enableManualFocus(true);
       }},
      {"noise, distortion, gamma and focus",
       [](CameraSettings& s) {
         s.noise_settings[0].enabled = true;
         s.capture_settings[0].target_gamma = 2.2F;
       },
       [](APIPCamera& c) {
         ASSERT_TRUE(c.setDistortionParam("K1", -0.2F));
         c.setFocusDistance(10.0F);
         c.enableManualFocus(true);
       }},
  };
  const ImageType kinds[] = {ImageType::Scene, ImageType::DepthVis, ImageType::Segmentation};
  std::vector<ImageQuery> queries;
  for (const ImageType type : kinds) queries.emplace_back("0", type, false, false);
  std::vector<std::vector<uint8_t>> plain;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraSettings settings = sized();
    c.settings(settings);
    APIPCamera* camera = spawnCamera(settings);
    ASSERT_NE(camera, nullptr);
    c.camera(*camera);
    // Comes before the captures are asked for, so that the frame ticked next already holds these
    // kinds for the worker's call.
    watch(camera, queries);
    // One frame draws every kind into its target and is the one the call then draws from.
    for (const ImageType type : kinds)
      camera->captureComponentOf(type, true)->CaptureSceneDeferred();
    // A single Tick serves both sides: it fills the targets and publishes the frame. With another
    // tick before the call, the noise in the targets and in the results would come from different
    // frames.
    engine_->Tick();
    const std::vector<ImageResult> results = unticked(camera, queries);
    ASSERT_EQ(results.size(), queries.size());
    std::vector<std::vector<uint8_t>> images;
    for (size_t i = 0; i < queries.size(); ++i) {
      EXPECT_EQ(results[i].message, "") << static_cast<int>(kinds[i]);
      EXPECT_EQ(results[i].image_data_uint8, bgr(read(camera->renderTargetOf(kinds[i], true))))
          << static_cast<int>(kinds[i]);
      images.push_back(results[i].image_data_uint8);
    }
    if (plain.empty())
      plain = images;
    else
      EXPECT_NE(images, plain) << "the effects show";
    // Undoes the world-wide distortion, so that the next case starts from zero whether or not this
    // one set it.
    ASSERT_TRUE(camera->setDistortionParam("K1", 0.0F));
  }
}

// Calls drawing from one frame share its noise, whichever of them draws: the noise follows the
// frame's time, never the call's. The next frame's noise is another.
TEST_F(PipCameraEffectsTest, EveryCallOfAFrameGetsThatFramesNoise) {
  CameraSettings settings = sized();
  settings.noise_settings[0].enabled = true;
  APIPCamera* camera = spawnCamera(settings);
  ASSERT_NE(camera, nullptr);
  const std::vector<ImageQuery> bytes = {ImageQuery("0", ImageType::Scene, false, false)};
  // Another form of the same image is drawn again by the call that asks for it.
  const std::vector<ImageQuery> floats = {ImageQuery("0", ImageType::Scene, true, false)};
  // The byte and float forms are watched separately, and before the Tick, so that the published
  // frame can serve both.
  watch(camera, bytes);
  watch(camera, floats);
  engine_->Tick();
  const std::vector<uint8_t> first = unticked(camera, bytes).at(0).image_data_uint8;
  EXPECT_EQ(unticked(camera, bytes).at(0).image_data_uint8, first);
  const std::vector<float> drawn_again = unticked(camera, floats).at(0).image_data_float;
  // A float result holds one value a pixel and a byte result three: 64 * 36 = 2304 floats against
  // 6912 bytes.
  ASSERT_EQ(drawn_again.size() * 3, first.size());
  for (size_t k = 0; k < drawn_again.size(); ++k) {
    // Clamps to 0..1, scales to 255 and adds a half so that the cast rounds instead of cutting
    // off: 0.5 gives 127.5 + 0.5 = 128.
    const auto red =
        static_cast<uint8_t>(std::min(std::max(drawn_again[k], 0.0F), 1.0F) * 255 + 0.5F);
    // The float form carries red, the last of a pixel's three bytes: for pixel 1 that is index 5.
    ASSERT_EQ(red, first[3 * k + 2]) << "pixel " << k;
  }
  // No new watch() is needed: the kinds stay held by the following frames.
  engine_->Tick();
  EXPECT_NE(unticked(camera, bytes).at(0).image_data_uint8, first);
}

TEST_F(PipCameraEffectsTest, RefreshSettersChooseWhichCapturesDrawByThemselves) {
  APIPCamera* camera = spawnCamera(sized());
  ASSERT_NE(camera, nullptr);
  // Reports whether a kind draws by itself, and checks on the way that the every-frame and
  // on-movement flags move together and that the rendering state persists. It looks up with
  // `false` because most kinds here are off.
  auto refreshing = [camera](int t) {
    const engine::USceneCaptureComponent2D* capture = camera->captureComponentOf(kind(t), false);
    EXPECT_TRUE(capture->bAlwaysPersistRenderingState);
    EXPECT_EQ(capture->bCaptureEveryFrame, capture->bCaptureOnMovement);
    return capture->bCaptureEveryFrame;
  };
  // The second argument works in reverse: false makes the kind draw by itself and true stops it,
  // as the setAllCaptureRefresh calls at the end show for all kinds.
  camera->setImageTypeRefresh(ImageType::DepthPlanar, false);
  camera->setImageTypeRefresh(kind(10), false);  // no such kind: nothing
  camera->setImageTypeRefresh(kind(-1), false);
  for (int t = 0; t < APIPCamera::kImageTypeCount; ++t)
    EXPECT_EQ(refreshing(t), t == static_cast<int>(ImageType::DepthPlanar)) << t;

  // A refreshing kind draws each frame without being asked.
  camera->setImageTypeEnabled(ImageType::DepthPlanar, true);
  // No CaptureSceneDeferred comes before this Tick, so whatever is in the target was drawn by the
  // refresh flags alone.
  engine_->Tick();
  std::vector<engine::FFloat16Color> centre;
  engine::FTextureRenderTargetResource* resource =
      camera->renderTargetOf(ImageType::DepthPlanar, true)->GetRenderTargetResource();
  // The rectangle's upper bounds are exclusive, so this reads the single pixel (32, 18), the
  // centre of the 64 by 36 image.
  engine::EnqueueRenderCommand("Read", [&] {
    engine::FRHICommandListExecutor::GetImmediateCommandList().ReadSurfaceFloatData(
        resource->GetRenderTargetTexture(), engine::FIntRect(32, 18, 33, 19), centre,
        engine::CubeFace_PosX, 0, 0);
  });
  engine::FlushRenderingCommands();
  ASSERT_EQ(centre.size(), 1U);
  EXPECT_FLOAT_EQ(centre[0].R.GetFloat(), 7.5F) << "the box's near face";

  // Reaches every kind, including those that are off, and overrides the single choice made for
  // DepthPlanar above.
  camera->setAllCaptureRefresh(false);
  for (int t = 0; t < APIPCamera::kImageTypeCount; ++t) EXPECT_TRUE(refreshing(t)) << t;
  camera->setAllCaptureRefresh(true);
  for (int t = 0; t < APIPCamera::kImageTypeCount; ++t) EXPECT_FALSE(refreshing(t)) << t;
}

}  // namespace
}  // namespace qalt
