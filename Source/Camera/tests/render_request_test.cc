/*
 * Reads camera captures back through RenderRequest and checks the pixels, the time stamps, the
 * ways a wait can end and the state the viewport is left in. The fixture starts a small engine
 * with world drawing switched off, a wall ahead and a camera with three captures. Tests wrap those
 * captures in CaptureTargets and call readBackRender on a worker while the test's own thread,
 * which is the game thread, ticks the frames the request waits for. Each fixture test runs both
 * with and without a render thread. The PNG encoder and the screenshot handler are tested at the
 * end without an engine.
 */
#include "Source/Camera/render_request.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Source/Camera/screenshot_handler.h"
#include "Source/Camera/tests/render_test_scene.h"
#include "Source/tests/on_worker.h"
#include "corelib/api/capture_cancel.h"
#include "engine/framework/world.h"
#include "engine/render/render_constants.h"
#include "engine/render/render_target.h"
#include "engine/render/scene_capture_component.h"
#include "engine/runtime/engine.h"
#include "engine/runtime/game_thread.h"
#include "engine/runtime/game_viewport.h"
#include "engine/runtime/render_thread.h"
#include "engine/tests/png_decode.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using engine::testing::DecodePngWithPython;
using engine::testing::Hex;

// Moves 10 units forward every tick while `moving`; the captures ride on it.
class ARequestTestCamera : public engine::AActor {
  QALT_DECLARE_CLASS(ARequestTestCamera, engine::AActor)

 public:
  // Without bCanEverTick the engine would not call Tick; the root component holds the actor's
  // location and is what the captures attach to.
  ARequestTestCamera() {
    PrimaryActorTick.bCanEverTick = true;
    SetRootComponent(CreateDefaultSubobject<engine::USceneComponent>("Root"));
  }
  // From 0 the X runs 10, 20 and so on to 290, then fmod(300, 300) gives 0 again. The wall's face
  // is at X = 500, so it stays between 5 m and 2.1 m ahead.
  void Tick(float delta_seconds) override {
    engine::AActor::Tick(delta_seconds);
    // Back and forth short of the wall, however many frames pass.
    if (moving)
      SetActorLocation(engine::FVector(std::fmod(GetActorLocation().X + 10, 300.0F), 0, 0));
  }
  // Off by default, so that tests expecting a depth of exactly 5 m have a camera that stands
  // still.
  bool moving = false;
};
QALT_IMPLEMENT_CLASS(ARequestTestCamera, "RequestTestCamera", "SourceTest", [](engine::UClass&) {})

constexpr int kWidth = 8;
constexpr int kHeight = 6;

// A wall (stencil 42) whose face is 5 m ahead of a camera at the origin looking along +x. The
// camera carries a DepthPlanar and a Segmentation capture and one looking back into the sky.
class RenderRequestTest : public ::testing::TestWithParam<bool> {
 protected:
  // The content files must be written before the engine starts from them, and the world and
  // viewport are fetched only after Start.
  void SetUp() override {
    content_.Write("assets.json", engine::testing::kBasicAssets);
    content_.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
    engine::FEngineConfig config = engine::testing::TestEngineConfig(content_.Root());
    config.threaded_rendering = GetParam();
    engine_ = std::make_unique<engine::UEngine>(config);
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    viewport_ = engine_->GameViewport();
    // As with no display: frames draw the world only for requests.
    viewport_->bDisableWorldRendering = true;

    testing::spawnStencilWall(*world_);
    engine::FActorSpawnParameters params;
    params.Name = "Camera";
    camera_ = engine::Cast<ARequestTestCamera>(
        world_->SpawnActor(ARequestTestCamera::StaticClass(), engine::FTransform(), params));
    depth_ = addCapture("Depth", engine::ESceneCaptureKind::DepthPlanar, 0);
    segmentation_ = addCapture("Segmentation", engine::ESceneCaptureKind::Segmentation, 0);
    back_ = addCapture("Back", engine::ESceneCaptureKind::DepthPlanar, 180);
  }
  // The engine has to stop before the members go: targets_ is declared last and so destroyed
  // first, while the captures still point at its render targets. In the test that shuts the engine
  // down itself this is a second Shutdown.
  void TearDown() override { engine_->Shutdown(); }

  engine::USceneCaptureComponent2D* addCapture(const std::string& name,
                                               engine::ESceneCaptureKind kind, float yaw) {
    auto* capture = camera_->NewComponent<engine::USceneCaptureComponent2D>(name);
    capture->AttachToComponent(camera_->GetRootComponent(),
                               engine::FAttachmentTransformRules::KeepRelativeTransform());
    capture->SetRelativeRotation(engine::FRotator(0, yaw, 0));
    capture->RegisterComponent();
    capture->CaptureKind = kind;
    // With both automatic triggers off, the capture draws only when a request asks for it.
    capture->bCaptureEveryFrame = false;
    capture->bCaptureOnMovement = false;
    // The component gets a plain pointer and this list owns the target; holding each by unique_ptr
    // keeps its address fixed when the list grows.
    targets_.push_back(std::make_unique<engine::UTextureRenderTarget2D>());
    targets_.back()->InitAutoFormat(kWidth, kHeight);
    capture->TextureTarget = targets_.back().get();
    return capture;
  }

  // A null capture gives an entry with no render target, which a request must still answer with an
  // image of its own.
  static std::shared_ptr<CaptureTarget> target(engine::USceneCaptureComponent2D* capture,
                                               bool as_float, bool compress = false) {
    auto t = std::make_shared<CaptureTarget>();
    t->capture_component = capture;
    t->render_target = capture != nullptr ? capture->TextureTarget : nullptr;
    t->pixels_as_float = as_float;
    t->compress = compress;
    return t;
  }

  // Runs `call` on a worker while this (game) thread ticks frames until it is done.
  template <class Call>
  auto onWorker(Call call) {
    return testing::onWorker(*engine_, std::move(call));
  }

  std::vector<std::shared_ptr<CapturedImage>> read(
      const std::vector<std::shared_ptr<CaptureTarget>>& targets,
      std::function<void()> poses = [] {}) {
    // Capturing by reference is sound because onWorker comes back only after the worker has
    // finished with targets, poses and the request.
    return onWorker([&] {
      RenderRequest request(viewport_, poses);
      std::vector<std::shared_ptr<CapturedImage>> images;
      request.readBackRender(targets, images);
      return images;
    });
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
  engine::UGameViewportClient* viewport_ = nullptr;
  ARequestTestCamera* camera_ = nullptr;
  engine::USceneCaptureComponent2D* depth_ = nullptr;
  engine::USceneCaptureComponent2D* segmentation_ = nullptr;
  engine::USceneCaptureComponent2D* back_ = nullptr;
  std::vector<std::unique_ptr<engine::UTextureRenderTarget2D>> targets_;
};

TEST_P(RenderRequestTest, DeliversFloatsBytesAndPngFromOneFrame) {
  // Images come back in the order of the targets, so the indexes below follow this list: 4 is the
  // entry without a capture and 5 repeats 0.
  const auto images =
      read({target(depth_, true), target(back_, true), target(segmentation_, false),
            target(segmentation_, false, true), target(nullptr, false), target(depth_, true)});
  ASSERT_EQ(images.size(), 6u);
  const size_t pixels = kWidth * kHeight;
  // Planar depth of the wall's face, and a miss, one float per pixel and no bytes.
  EXPECT_EQ(images[0]->out_floats, std::vector<float>(pixels, 5.0F));
  EXPECT_TRUE(images[0]->out_bytes.empty());
  // 65504 is the largest finite 16-bit float, which the capture facing the sky holds in every
  // pixel.
  EXPECT_EQ(images[1]->out_floats, std::vector<float>(pixels, 65504.0F));
  // Blue, green, red of the wall's segmentation colour from the top-left pixel on.
  const engine::FColor wall = engine::SegmentationColorOf(testing::kWallStencil);
  const CapturedImage& bgr = *images[2];
  EXPECT_TRUE(bgr.out_floats.empty());
  // Three bytes a pixel without row padding: 8 x 6 pixels give 144 bytes.
  ASSERT_EQ(bgr.out_bytes.size(), 3 * pixels);
  EXPECT_EQ(bgr.out_bytes[0], wall.B);
  EXPECT_EQ(bgr.out_bytes[1], wall.G);
  EXPECT_EQ(bgr.out_bytes[2], wall.R);
  // The PNG is 8-bit RGBA: the same pixels with red and blue in place, alpha 255.
  std::vector<uint8_t> rgba;
  // For k = 1 this takes bytes 5, 4 and 3 of the BGR list, then adds 255.
  for (size_t k = 0; k < pixels; ++k) {
    rgba.insert(rgba.end(),
                {bgr.out_bytes[3 * k + 2], bgr.out_bytes[3 * k + 1], bgr.out_bytes[3 * k], 255});
  }
  // Comparing decoded pixels keeps the test independent of how the PNG was compressed; the decoder
  // prints "8 6 ", the pixels in hex and a newline.
  EXPECT_EQ(DecodePngWithPython(images[3]->out_bytes),
            std::to_string(kWidth) + " " + std::to_string(kHeight) + " " + Hex(rgba) + "\n");
  // Nothing to read: no size and no pixels, but a time stamp in order with the rest.
  EXPECT_EQ(images[4]->width, 0);
  EXPECT_TRUE(images[4]->out_bytes.empty());
  for (size_t i = 0; i < images.size(); ++i) {
    if (i != 4) {
      EXPECT_EQ(images[i]->width, kWidth) << i;
      EXPECT_EQ(images[i]->height, kHeight) << i;
    }
    EXPECT_GT(images[i]->time_stamp, 0u) << i;
    if (i > 0) {
      // Equal stamps are allowed, only a step backwards fails.
      EXPECT_GE(images[i]->time_stamp, images[i - 1]->time_stamp) << i;
    }
  }
  // Two reads of one target in one request are the same frame.
  EXPECT_EQ(images[5]->out_floats, images[0]->out_floats);
}

TEST_P(RenderRequestTest, PosesAreTakenAtTheEndOfTheDrawnFrame) {
  camera_->moving = true;
  auto where = std::make_shared<engine::FVector>();
  // A plain int is enough: the callback runs on the game thread, which is this one, ticking inside
  // read.
  int calls = 0;
  const auto images = read({target(depth_, true)}, [&] {
    ++calls;
    EXPECT_TRUE(engine::IsInGameThread());
    *where = camera_->GetActorLocation();
  });
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(calls, 1);
  // The depth drawn from the pose the callback saw.
  EXPECT_EQ(images[0]->out_floats[0], engine::FFloat16((500.0F - where->X) / 100.0F).GetFloat());
  // The frame's rendering was held on only for the request.
  EXPECT_TRUE(viewport_->bDisableWorldRendering);
  EXPECT_EQ(viewport_->NumWorldRenderingHolds(), 0);
  EXPECT_FALSE(viewport_->OnEndDraw().IsBound());
}

TEST_P(RenderRequestTest, WaitsEndOnTheGameThreadCancelEndAndShutdown) {
  RenderRequest request(viewport_, [] {});
  std::vector<std::shared_ptr<CapturedImage>> images;
  // The test body is the game thread. Waiting here would block the very ticks the request needs,
  // so it is refused with a logic_error, unlike the runtime_error of a wait that was stopped.
  EXPECT_THROW(request.readBackRender({target(depth_, true)}, images), std::logic_error);

  struct Case {
    const char* name;
    std::function<void(CaptureCancel&)> stop;
  };
  const Case cases[] = {
      {"cancel",
       [](CaptureCancel& cancel) {
         cancel.cancel();
       }},
      {"end",
       [](CaptureCancel&) {
         RenderRequest::endAllWaiting();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new token, since a cancelled one stays cancelled. Token and flag are
    // declared before the future, whose destructor waits for the worker, so they outlive its use
    // of them.
    CaptureCancel cancel;
    std::atomic<bool> posted{false};
    auto outcome = std::async(std::launch::async, [&] {
      RenderRequest waiting(viewport_, [] {});
      std::vector<std::shared_ptr<CapturedImage>> out;
      posted = true;
      waiting.readBackRender({target(depth_, true)}, out, &cancel);
      return out.size();
    });
    // The engine does not tick: only the stop can end the wait.
    while (!posted || engine::FGameThreadTaskQueue::Get().NumPending() == 0) {
      std::this_thread::yield();
    }
    // The stop must come before get(), which would otherwise block for ever; get() then rethrows
    // the worker's exception on this thread.
    c.stop(cancel);
    EXPECT_THROW(outcome.get(), std::runtime_error);
    // The abandoned request leaves the viewport as it found it.
    engine_->Tick();
    // The ticks also run any step the abandoned request left queued, so that in the next round a
    // pending task means the new request is waiting.
    engine_->Tick();
    EXPECT_EQ(viewport_->NumWorldRenderingHolds(), 0);
    EXPECT_FALSE(viewport_->OnEndDraw().IsBound());
  }
  // A cancelled token refuses later captures at once.
  CaptureCancel cancelled;
  cancelled.cancel();
  // onWorker does tick frames here, so a request that ignored the token would be served and return
  // 0 instead of throwing.
  EXPECT_THROW(onWorker([&] {
                 RenderRequest r(viewport_, [] {});
                 std::vector<std::shared_ptr<CapturedImage>> out;
                 r.readBackRender({target(depth_, true)}, out, &cancelled);
                 return 0;
               }),
               std::runtime_error);

  auto outcome = std::async(std::launch::async, [&] {
    RenderRequest waiting(viewport_, [] {});
    std::vector<std::shared_ptr<CapturedImage>> out;
    waiting.readBackRender({target(depth_, true)}, out);
    return out.size();
  });
  while (engine::FGameThreadTaskQueue::Get().NumPending() == 0) std::this_thread::yield();
  // The loop above has seen the request's step in the queue, so the shutdown meets a request
  // already under way, and no token is involved.
  engine_->Shutdown();
  EXPECT_THROW(outcome.get(), std::runtime_error);
}

// Many callers at once with world rendering off: all are served and it stays off.
TEST_P(RenderRequestTest, ConcurrentRequestsLeaveWorldRenderingOff) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 100;
  std::atomic<int> done{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    // The caller's number is copied because the loop goes on changing t; the rest is shared by
    // reference and outlives the threads, which are joined below.
    callers.emplace_back([&, t] {
      for (int c = 0; c < kCalls; ++c) {
        RenderRequest request(viewport_, [] {});
        std::vector<std::shared_ptr<CapturedImage>> images;
        // Even callers read the wall and odd ones the sky, so an image handed to the wrong caller
        // shows up as a wrong depth.
        request.readBackRender({target(t % 2 == 0 ? depth_ : back_, true)}, images);
        const float want = t % 2 == 0 ? 5.0F : 65504.0F;
        if (images.size() != 1 || images[0]->out_floats.empty() ||
            images[0]->out_floats[0] != want) {
          ++wrong;
        }
      }
      // Raised as a caller's last act. This thread must tick until all eight have done so, because
      // joining earlier would stop the frames they wait for.
      ++done;
    });
  }
  while (done < kThreads) engine_->Tick();
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(viewport_->bDisableWorldRendering);
  // The count is back at 0 only if every hold taken during the 800 requests was released.
  EXPECT_EQ(viewport_->NumWorldRenderingHolds(), 0);
  EXPECT_FALSE(viewport_->OnEndDraw().IsBound());
}

TEST(RenderRequestPng, RefusesMissingPixels) {
  // Filled beforehand to show that a refusal empties the output and leaves no stale bytes.
  std::vector<uint8_t> out{1, 2, 3};
  EXPECT_FALSE(RenderRequest::compressImageToPng(2, 2, {}, out));
  EXPECT_TRUE(out.empty());
  // A 2 x 2 image needs four pixels: three are refused, four are encoded.
  EXPECT_FALSE(RenderRequest::compressImageToPng(2, 2, std::vector<engine::FColor>(3), out));
  EXPECT_TRUE(RenderRequest::compressImageToPng(2, 2, std::vector<engine::FColor>(4), out));
  EXPECT_FALSE(out.empty());
}

TEST(ScreenshotHandler, HandsOnAnOpaquePng) {
  // Alphas of 0 and 7 both have to come out as ff, while 10, 20, 30 stays 0a141e.
  std::vector<engine::FColor> pixels = {engine::FColor(10, 20, 30, 0), engine::FColor(1, 2, 3, 7)};
  std::vector<std::vector<uint8_t>> got;
  ScreenshotHandler handler([&](std::vector<uint8_t> png) {
    got.push_back(std::move(png));
  });
  handler.onScreenshotCaptured(2, 1, pixels);
  // A picture that cannot be encoded still reaches the callback, as an empty list, so there are
  // two calls in all.
  handler.onScreenshotCaptured(2, 2, pixels);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(DecodePngWithPython(got[0]), "2 1 0a141eff010203ff\n");
  EXPECT_TRUE(got[1].empty()) << "two pixels do not fill 2 x 2";
}

// Bool() yields false and true, which renderThreadName turns into the suffixes Inline and
// Threaded.
INSTANTIATE_TEST_SUITE_P(RenderThread, RenderRequestTest, ::testing::Bool(),
                         testing::renderThreadName);

}  // namespace
}  // namespace qalt
