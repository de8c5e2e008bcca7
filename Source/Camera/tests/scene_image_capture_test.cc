#include "Source/Camera/scene_image_capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/Camera/capture_frame_feed.h"
#include "Source/Camera/pip_camera.h"
#include "Source/Camera/pip_camera_class.h"
#include "Source/Camera/tests/render_test_scene.h"
#include "Source/Camera/tests/shipped_assets.h"
#include "Source/global_ned_transform.h"
#include "Source/tests/on_worker.h"
#include "Source/vonrel_registration.h"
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

using testing::onWorker;
using testing::shippedAssets;
using ::testing::StartsWith;

constexpr int kWidth = 8;
constexpr int kHeight = 6;

// A wall (stencil 42) whose face is 5 m ahead of the shipped camera, filed as "front_center"
// and "0"; "bare" is a camera without captures. The engine's frames draw only for requests.
class SceneImageCaptureTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    content_.Write("assets.json", shippedAssets());
    content_.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
    engine::FEngineConfig config = engine::testing::TestEngineConfig(content_.Root());
    config.threaded_rendering = GetParam();
    engine_ = std::make_unique<engine::UEngine>(config);
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    engine_->GameViewport()->bDisableWorldRendering = true;

    testing::spawnStencilWall(*world_);

    CameraSettings settings;
    for (auto& [key, capture] : settings.capture_settings) {
      capture.width = kWidth;
      capture.height = kHeight;
    }
    engine::FActorSpawnParameters params;
    params.Name = "Front";
    camera_ = engine::Cast<APIPCamera>(
        world_->SpawnActor(loadPipCameraClass(), engine::FTransform(), params));
    camera_->applyCameraSettings(settings, ned_);
    params.Name = "Bare";
    bare_ = engine::Cast<APIPCamera>(
        world_->SpawnActor(APIPCamera::StaticClass(), engine::FTransform(), params));
    bare_->applyCameraSettings(settings, ned_);
    cameras_.insert("front_center", camera_);
    cameras_.insert("0", camera_);
    cameras_.insert("bare", bare_);
  }
  void TearDown() override { engine_->Shutdown(); }

  std::vector<ImageResult> capture(const std::vector<ImageQuery>& queries,
                                   const NamedObjectMap<APIPCamera>& cameras) {
    return onWorker(*engine_, [&] {
      SceneImageCapture images(cameras);
      std::vector<ImageResult> results;
      images.captureImageSet(queries, results);
      return results;
    });
  }
  std::vector<ImageResult> capture(const std::vector<ImageQuery>& queries) {
    return capture(queries, cameras_);
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
  GlobalNedTransform ned_{engine::FTransform(), nullptr, 100};
  APIPCamera* camera_ = nullptr;
  APIPCamera* bare_ = nullptr;
  NamedObjectMap<APIPCamera> cameras_;
};

// Each delivery form against a good capture, a camera without the type's capture and a
// capture whose target was taken away.
TEST_P(SceneImageCaptureTest, EachQueryGetsItsImageOrItsMessage) {
  const char* const kNoCapture = "Can't take screenshot because none camera type is not active";
  const char* const kNoTarget = "Can't take screenshot because texture target is null";
  camera_->setImageTypeEnabled(ImageType::Infrared, true);
  camera_->captureComponentOf(ImageType::Infrared, false)->TextureTarget = nullptr;
  struct Case {
    const char* name;
    ImageQuery query;
    const char* message;
    size_t bytes;
    size_t floats;
  };
  const size_t pixels = kWidth * kHeight;
  const Case cases[] = {
      {"float", ImageQuery("front_center", ImageType::DepthPlanar, true, false), "", 0, pixels},
      {"bgr", ImageQuery("0", ImageType::Segmentation, false, false), "", 3 * pixels, 0},
      {"png", ImageQuery("front_center", ImageType::Segmentation, false, true), "", 1, 0},
      {"float without capture", ImageQuery("bare", ImageType::DepthPlanar, true, false), kNoCapture,
       0, 0},
      {"bgr without capture", ImageQuery("bare", ImageType::Scene, false, false), kNoCapture, 0, 0},
      {"png outside the types", ImageQuery("front_center", static_cast<ImageType>(10), false, true),
       kNoCapture, 0, 0},
      {"float without target", ImageQuery("0", ImageType::Infrared, true, false), kNoTarget, 0, 0},
      {"png without target", ImageQuery("0", ImageType::Infrared, false, true), kNoTarget, 0, 0},
  };
  std::vector<ImageQuery> queries;
  for (const Case& c : cases) queries.push_back(c.query);
  const std::vector<ImageResult> results = capture(queries);
  ASSERT_EQ(results.size(), queries.size());
  for (size_t i = 0; i < results.size(); ++i) {
    const Case& c = cases[i];
    const ImageResult& r = results[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.camera_name, c.query.camera_name);
    EXPECT_EQ(r.image_type, c.query.image_type);
    EXPECT_EQ(r.pixels_as_float, c.query.pixels_as_float);
    EXPECT_EQ(r.compress, c.query.compress);
    EXPECT_EQ(r.image_data_float.size(), c.floats);
    if (c.query.compress && c.bytes > 0) {
      EXPECT_GT(r.image_data_uint8.size(), 8u);
    } else {
      EXPECT_EQ(r.image_data_uint8.size(), c.bytes);
    }
    const bool read = c.message[0] == '\0';
    EXPECT_EQ(r.width, read ? kWidth : 0);
    EXPECT_EQ(r.height, read ? kHeight : 0);
    EXPECT_GT(r.time_stamp, 0u);
    if (i > 0) {
      EXPECT_GE(r.time_stamp, results[i - 1].time_stamp);
    }
  }
  // The wall's planar depth; its segmentation colour from the top-left pixel, B first.
  EXPECT_EQ(results[0].image_data_float, std::vector<float>(pixels, 5.0F));
  const engine::FColor wall = engine::SegmentationColorOf(testing::kWallStencil);
  EXPECT_EQ(results[1].image_data_uint8[0], wall.B);
  EXPECT_EQ(results[1].image_data_uint8[1], wall.G);
  EXPECT_EQ(results[1].image_data_uint8[2], wall.R);
  // Types asked for stay enabled.
  EXPECT_TRUE(camera_->isImageTypeEnabled(ImageType::DepthPlanar));
  EXPECT_TRUE(camera_->isImageTypeEnabled(ImageType::Segmentation));
  EXPECT_FALSE(camera_->isImageTypeEnabled(ImageType::Scene));
}

// Shared pixels are the pixels a copying call gets, held by the result instead of its lists;
// failures keep their messages.
TEST_P(SceneImageCaptureTest, SharedPixelsAreTheFramesOwnAndTheSameAsCopies) {
  const std::vector<ImageQuery> queries = {ImageQuery("0", ImageType::DepthPlanar, true, false),
                                           ImageQuery("0", ImageType::Segmentation, false, true),
                                           ImageQuery("bare", ImageType::Scene, false, false)};
  const auto [copied, first] = onWorker(*engine_, [&] {
    SceneImageCapture images(cameras_);
    std::vector<ImageResult> copies, shared;
    images.captureSharedImageSet(queries, shared);
    images.captureImageSet(queries, copies);
    return std::make_pair(copies, shared);
  });
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(copied.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(first[i].shared, nullptr);
    EXPECT_TRUE(first[i].image_data_uint8.empty() && first[i].image_data_float.empty());
    EXPECT_EQ(first[i].shared->floats, copied[i].image_data_float);
    EXPECT_EQ(first[i].shared->bytes, copied[i].image_data_uint8);
    EXPECT_EQ(first[i].width, kWidth);
  }
  EXPECT_EQ(first[0].shared->floats, std::vector<float>(kWidth * kHeight, 5.0F));
  EXPECT_EQ(first[2].shared, nullptr);
  EXPECT_EQ(first[2].message, copied[2].message);
  EXPECT_FALSE(first[2].message.empty());
}

// The forms of one call are made side by side: each file holds its own
// view's pixels, the same as the B, G, R bytes of that view, whether the call copies the
// pixels or shares them, and in the next frame too (drawn into the textures of this one).
TEST_P(SceneImageCaptureTest, EachFormOfACallHoldsItsOwnViewsPixels) {
  const std::vector<ImageQuery> queries = {ImageQuery("0", ImageType::Scene, false, true),
                                           ImageQuery("0", ImageType::DepthPlanar, true, false),
                                           ImageQuery("0", ImageType::Segmentation, false, true),
                                           ImageQuery("0", ImageType::Scene, false, false)};
  const engine::FColor wall = engine::SegmentationColorOf(testing::kWallStencil);
  std::string segmentation = std::to_string(kWidth) + " " + std::to_string(kHeight) + " ";
  for (int p = 0; p < kWidth * kHeight; ++p)
    segmentation += engine::testing::Hex({wall.R, wall.G, wall.B, 255});
  for (float depth : {5.0F, 4.0F}) {
    if (depth == 4.0F) {
      camera_->SetActorLocation(engine::FVector(100, 0, 0));
      engine_->Tick();
    }
    for (bool share : {false, true}) {
      SCOPED_TRACE(std::string(share ? "shared" : "copied") + " at " + std::to_string(depth));
      const std::vector<ImageResult> results = onWorker(*engine_, [&] {
        SceneImageCapture images(cameras_);
        std::vector<ImageResult> out;
        if (share)
          images.captureSharedImageSet(queries, out);
        else
          images.captureImageSet(queries, out);
        return out;
      });
      ASSERT_EQ(results.size(), queries.size());
      auto bytes = [&](size_t i) {
        return share ? results[i].shared->bytes : results[i].image_data_uint8;
      };
      auto floats = [&](size_t i) {
        return share ? results[i].shared->floats : results[i].image_data_float;
      };
      if (share) {
        for (const ImageResult& r : results) ASSERT_NE(r.shared, nullptr);
      }
      const std::vector<uint8_t> bgr = bytes(3);
      ASSERT_EQ(bgr.size(), static_cast<size_t>(kWidth * kHeight * 3));
      std::vector<uint8_t> rgba;
      for (size_t p = 0; p < bgr.size(); p += 3)
        rgba.insert(rgba.end(), {bgr[p + 2], bgr[p + 1], bgr[p], 255});
      EXPECT_EQ(engine::testing::DecodePngWithPython(bytes(0)),
                std::to_string(kWidth) + " " + std::to_string(kHeight) + " " +
                    engine::testing::Hex(rgba) + "\n");
      EXPECT_EQ(floats(1), std::vector<float>(kWidth * kHeight, depth));
      EXPECT_EQ(engine::testing::DecodePngWithPython(bytes(2)), segmentation + "\n");
    }
  }
}

// A fresh image is written into the pixel lists of an earlier one that no call reads any more
// (kept for the next image of their length), never into those of an image a caller still holds,
// and every value of a kept list is the new frame's.
TEST_P(SceneImageCaptureTest, FreshImagesTakeOnlyTheListsNoCallReads) {
  const std::vector<ImageQuery> queries = {ImageQuery("0", ImageType::DepthPlanar, true, false),
                                           ImageQuery("0", ImageType::Segmentation, false, false)};
  auto shared = [&] {
    return onWorker(*engine_, [&] {
      SceneImageCapture images(cameras_);
      std::vector<ImageResult> out;
      images.captureSharedImageSet(queries, out);
      return out;
    });
  };
  auto moveTo = [&](double x) {
    camera_->SetActorLocation(engine::FVector(x, 0, 0));
    engine_->Tick();
  };
  const float* floats_at = nullptr;
  const uint8_t* bytes_at = nullptr;
  {
    const std::vector<ImageResult> first = shared();
    ASSERT_NE(first.at(0).shared, nullptr);
    ASSERT_NE(first.at(1).shared, nullptr);
    EXPECT_EQ(first[0].shared->floats, std::vector<float>(kWidth * kHeight, 5.0F));
    floats_at = first[0].shared->floats.data();
    bytes_at = first[1].shared->bytes.data();
  }
  // The first frame goes with the next one; its lists then wait for the next image.
  moveTo(100);
  const std::vector<ImageResult> held = shared();
  ASSERT_NE(held.at(0).shared, nullptr);
  EXPECT_EQ(held[0].shared->floats.data(), floats_at) << "the earlier floats were not kept";
  EXPECT_EQ(held[1].shared->bytes.data(), bytes_at) << "the earlier bytes were not kept";
  EXPECT_EQ(held[0].shared->floats, std::vector<float>(kWidth * kHeight, 4.0F));
  const engine::FColor wall = engine::SegmentationColorOf(testing::kWallStencil);
  std::vector<uint8_t> bgr;
  for (int p = 0; p < kWidth * kHeight; ++p) bgr.insert(bgr.end(), {wall.B, wall.G, wall.R});
  EXPECT_EQ(held[1].shared->bytes, bgr);

  moveTo(200);
  const std::vector<ImageResult> next = shared();
  ASSERT_NE(next.at(0).shared, nullptr);
  EXPECT_NE(next[0].shared->floats.data(), held[0].shared->floats.data());
  EXPECT_NE(next[1].shared->bytes.data(), held[1].shared->bytes.data());
  EXPECT_EQ(next[0].shared->floats, std::vector<float>(kWidth * kHeight, 3.0F));
  EXPECT_EQ(held[0].shared->floats, std::vector<float>(kWidth * kHeight, 4.0F));
  EXPECT_EQ(held[1].shared->bytes, bgr);
}

// A target the renderer could not make is drawn into by nobody; its query says why, and the
// other queries of the same frame get their images.
TEST_P(SceneImageCaptureTest, ATargetWhosePixelsCouldNotBeAllocatedGivesItsMessage) {
  constexpr uint32_t kHuge = std::numeric_limits<int32_t>::max();
  camera_->setImageTypeEnabled(ImageType::Normals, true);
  camera_->captureComponentOf(ImageType::Normals, false)
      ->TextureTarget->InitCustomFormat(kHuge, kHuge, engine::PF_FloatRGBA, false);
  for (const bool as_float : {true, false}) {
    SCOPED_TRACE(as_float ? "float" : "png");
    const auto results = capture({ImageQuery("front_center", ImageType::Normals, as_float, true),
                                  ImageQuery("0", ImageType::DepthPlanar, true, false)});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_THAT(results[0].message,
                StartsWith("Can't take screenshot because the render target of 2147483647 x "
                           "2147483647 pixels could not be allocated"));
    EXPECT_EQ(results[0].width, 0);
    EXPECT_EQ(results[0].height, 0);
    EXPECT_TRUE(results[0].image_data_uint8.empty());
    EXPECT_TRUE(results[0].image_data_float.empty());
    EXPECT_EQ(results[1].message, "");
    EXPECT_EQ(results[1].image_data_float, std::vector<float>(kWidth * kHeight, 5.0F));
  }
}

TEST_P(SceneImageCaptureTest, OneFrameGivesEqualQueriesEqualImagesAndItsPose) {
  camera_->SetActorLocation(engine::FVector(100, 0, -200));
  const auto results =
      capture({ImageQuery("front_center", ImageType::DepthPlanar, true, false),
               ImageQuery("0", ImageType::DepthPlanar, true, false),
               ImageQuery("front_center", ImageType::DepthPerspective, true, false)});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].image_data_float, results[1].image_data_float);
  EXPECT_EQ(results[0].width, results[1].width);
  EXPECT_EQ(results[0].camera_position, results[1].camera_position);
  EXPECT_FLOAT_EQ(results[0].image_data_float[0], 4.0F);
  // NED metres of the camera: 1 m north, 2 m up.
  EXPECT_TRUE(results[0].camera_position.isApprox(Vec3f(1, 0, 2)));
  EXPECT_TRUE(results[0].camera_orientation.isApprox(Quatf::Identity()));
  EXPECT_TRUE(engine_->GameViewport()->bDisableWorldRendering);
  EXPECT_EQ(engine_->GameViewport()->NumWorldRenderingHolds(), 0);
}

// Once a kind was asked for, a call draws from the frame the game loop last ended, without a
// game-thread step: the pixels and the pose are both that frame's, never the camera's since.
TEST_P(SceneImageCaptureTest, LaterCallsDrawTheLastFrameWithItsPoseWithoutTheGameThread) {
  const std::vector<ImageQuery> depth = {ImageQuery("0", ImageType::DepthPlanar, true, false)};
  ASSERT_EQ(capture(depth).at(0).image_data_float.at(0), 5.0F);
  SceneImageCapture images(cameras_);
  auto unticked = [&] {
    auto outcome = std::async(std::launch::async, [&] {
      std::vector<ImageResult> results;
      images.captureImageSet(depth, results);
      return results.at(0);
    });
    // Nothing ticks: a call that needed the game thread would never end.
    EXPECT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return outcome.get();
  };
  camera_->SetActorLocation(engine::FVector(100, 0, 0));
  const ImageResult before = unticked();
  EXPECT_EQ(before.image_data_float, std::vector<float>(kWidth * kHeight, 5.0F));
  EXPECT_TRUE(before.camera_position.isApprox(Vec3f::Zero()));
  EXPECT_EQ(engine::FGameThreadTaskQueue::Get().NumPending(), 0u);

  engine_->Tick();
  const ImageResult after = unticked();
  EXPECT_EQ(after.image_data_float, std::vector<float>(kWidth * kHeight, 4.0F));
  EXPECT_TRUE(after.camera_position.isApprox(Vec3f(1, 0, 0)));
  EXPECT_GT(after.time_stamp, before.time_stamp);

  // A kind turned off since is enabled again through the game thread.
  camera_->setImageTypeEnabled(ImageType::DepthPlanar, false);
  engine_->Tick();
  EXPECT_EQ(capture(depth).at(0).image_data_float.at(0), 4.0F);
  EXPECT_TRUE(camera_->isImageTypeEnabled(ImageType::DepthPlanar));
}

// A call made after a game-thread step (a pose set over RPC, say) draws from a frame taken
// after that step, never from an earlier one.
TEST_P(SceneImageCaptureTest, ACallAfterAGameThreadStepSeesWhatTheStepChanged) {
  const std::vector<ImageQuery> depth = {ImageQuery("0", ImageType::DepthPlanar, true, false)};
  ASSERT_EQ(capture(depth).at(0).image_data_float.at(0), 5.0F);
  engine::FGameThreadTaskQueue::Get().Post([this] {
    camera_->SetActorLocation(engine::FVector(100, 0, 0));
  });
  // The step runs; no frame has been taken since, and none is until the call waits for one.
  ASSERT_EQ(engine::FGameThreadTaskQueue::Get().RunPending(), 1u);
  auto outcome = std::async(std::launch::async, [this, &depth] {
    SceneImageCapture images(cameras_);
    std::vector<ImageResult> results;
    images.captureImageSet(depth, results);
    return results.at(0);
  });
  while (CaptureFrameFeed::get().numWaiting() == 0 &&
         outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::this_thread::yield();
  }
  engine_->Tick();
  const ImageResult moved = outcome.get();
  EXPECT_EQ(moved.image_data_float.at(0), 4.0F);
  EXPECT_TRUE(moved.camera_position.isApprox(Vec3f(1, 0, 0)));
}

// A client reading large images back to back while frames come is served from frames drawn ahead
// of its calls as well as from frames it draws itself: each image is the frame's it comes with
// (its depth that of the pose it reports), no call is served from a frame older than the one
// before it, a call after a game-thread step still sees what the step changed, and the end of the
// simulation waits for a draw ahead under way.
TEST_P(SceneImageCaptureTest, LargeImagesReadBackToBackAreEachTheirOwnFrames) {
  constexpr int kLargeWidth = 1280, kLargeHeight = 720;
  CameraSettings settings;
  for (auto& [key, capture] : settings.capture_settings) {
    capture.width = kLargeWidth;
    capture.height = kLargeHeight;
  }
  camera_->applyCameraSettings(settings, ned_);
  const std::vector<ImageQuery> pair = {ImageQuery("0", ImageType::Scene, false, true),
                                        ImageQuery("0", ImageType::DepthPlanar, true, false)};
  ASSERT_EQ(capture(pair).at(1).image_data_float.at(0), 5.0F);
  const size_t centre = size_t{kLargeHeight / 2} * kLargeWidth + kLargeWidth / 2;
  // Depths are kept as halves: 4 mm apart near 5 m, against 2 cm between frames.
  constexpr float kHalfStep = 4e-3F;
  SceneImageCapture images(cameras_);
  auto shared = [&] {
    std::vector<ImageResult> results;
    images.captureSharedImageSet(pair, results);
    EXPECT_NE(results.at(0).shared, nullptr);
    return std::move(results.at(1));
  };
  // The camera steps 2 cm towards the wall each frame while the client reads, up to 2 m from it.
  struct Read {
    float x_cm, depth_m;
  };
  std::atomic<bool> reading{true};
  auto client = std::async(std::launch::async, [&] {
    std::vector<Read> reads;
    for (int n = 0; n < 12; ++n) {
      const ImageResult image = shared();
      EXPECT_EQ(image.width, kLargeWidth);
      if (image.shared == nullptr || image.shared->floats.size() <= centre) {
        ADD_FAILURE() << "no pixels in read " << n;
        break;
      }
      reads.push_back({image.camera_position.x() * 100.0F, image.shared->floats[centre]});
    }
    reading = false;
    return reads;
  });
  for (float x = 0; reading; x = std::min(x + 2, 300.0F)) {
    camera_->SetActorLocation(engine::FVector(x, 0, 0));
    engine_->Tick();
  }
  const std::vector<Read> reads = client.get();
  ASSERT_EQ(reads.size(), 12u);
  for (size_t n = 0; n < reads.size(); ++n) {
    EXPECT_NEAR(reads[n].depth_m, 5.0F - reads[n].x_cm / 100.0F, kHalfStep) << "read " << n;
    if (n > 0) {
      EXPECT_GE(reads[n].x_cm, reads[n - 1].x_cm) << "read " << n;
    }
  }

  // A pose set by a game-thread step while the frame before it is drawn ahead: a call reading a
  // new frame as it finds it asks for the next, whose draw ahead begins as it comes; then the step,
  // and the call after it is not served from that frame.
  SceneImageCapture::endAllWaiting();
  engine_->Tick();
  ASSERT_NE(std::async(std::launch::async, shared).get().shared, nullptr);
  // The next frame's drawing is held from its end of draw until the call after the step waits
  // for a frame, so that its draw ahead is under way when the call comes (a call served from it
  // would wait for ever).
  std::unique_lock<std::mutex> drawing;
  const engine::FDelegateHandle hold = engine_->GameViewport()->OnEndDraw().Add([&] {
    if (!drawing.owns_lock())
      drawing = CaptureFrameFeed::get().latest()->lockDrawing();
  });
  engine_->Tick();
  engine_->GameViewport()->OnEndDraw().Remove(hold);
  ASSERT_TRUE(drawing.owns_lock());
  const float last_cm = reads.back().x_cm;
  engine::FGameThreadTaskQueue::Get().Post([this, last_cm] {
    camera_->SetActorLocation(engine::FVector(last_cm + 50, 0, 0));
  });
  ASSERT_EQ(engine::FGameThreadTaskQueue::Get().RunPending(), 1u);
  auto stepped = std::async(std::launch::async, shared);
  while (CaptureFrameFeed::get().numWaiting() == 0) std::this_thread::yield();
  drawing.unlock();
  while (stepped.wait_for(std::chrono::seconds(0)) != std::future_status::ready) engine_->Tick();
  const ImageResult moved = stepped.get();
  EXPECT_NEAR(moved.camera_position.x() * 100.0F, last_cm + 50, 1e-3F);
  ASSERT_NE(moved.shared, nullptr);
  EXPECT_NEAR(moved.shared->floats.at(centre), 5.0F - (last_cm + 50) / 100.0F, kHalfStep);

  // The same while a frame is drawn ahead and the world is paused and stepped (the camera moved
  // in a frame run while it was paused): the call after is served from the latest frame, never
  // from the one drawn ahead, whose drawing is held until the call is served.
  for (int n = 0; n < 2; ++n) {
    engine_->Tick();
    ASSERT_NE(std::async(std::launch::async, shared).get().shared, nullptr);
  }
  const engine::FDelegateHandle hold_again = engine_->GameViewport()->OnEndDraw().Add([&] {
    if (!drawing.owns_lock())
      drawing = CaptureFrameFeed::get().latest()->lockDrawing();
  });
  engine_->Tick();
  engine_->GameViewport()->OnEndDraw().Remove(hold_again);
  ASSERT_TRUE(drawing.owns_lock());
  world_->SetGamePaused(true);
  camera_->SetActorLocation(engine::FVector(last_cm + 100, 0, 0));
  engine_->Tick();
  world_->SetGamePaused(false);
  engine_->Tick();
  const ImageResult after_pause = std::async(std::launch::async, shared).get();
  drawing.unlock();
  EXPECT_NEAR(after_pause.camera_position.x() * 100.0F, last_cm + 100, 1e-3F);
  ASSERT_NE(after_pause.shared, nullptr);
  EXPECT_NEAR(after_pause.shared->floats.at(centre), 5.0F - (last_cm + 100) / 100.0F, kHalfStep);

  // The stop waits for any draw ahead under way, and later calls are served as before.
  SceneImageCapture::endAllWaiting();
  const ImageResult later = onWorker(*engine_, shared);
  ASSERT_NE(later.shared, nullptr);
  EXPECT_NEAR(later.shared->floats.at(centre), 5.0F - later.camera_position.x(), kHalfStep);
  SceneImageCapture::endAllWaiting();
}

// Requests draw into buffers of their own: the camera's render targets never take pixel
// memory for them.
TEST_P(SceneImageCaptureTest, RequestsLeaveTheRenderTargetsWithoutPixels) {
  const auto results = capture({ImageQuery("0", ImageType::Scene, false, true),
                                ImageQuery("0", ImageType::Segmentation, false, false)});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].image_data_uint8.size(), 3u * kWidth * kHeight);
  size_t bytes = 0;
  engine::EnqueueRenderCommand("Measure", [&] {
    for (int t = 0; t < APIPCamera::kImageTypeCount; ++t) {
      engine::UTextureRenderTarget2D* target =
          camera_->renderTargetOf(static_cast<ImageType>(t), false);
      bytes += target->GetRenderTargetResource()->GetRenderTargetTexture()->AllocatedBytes();
    }
  });
  engine::FlushRenderingCommands();
  EXPECT_EQ(bytes, 0u);
}

TEST_P(SceneImageCaptureTest, CameraLookupAndEmptyCases) {
  // No cameras: every query is answered with the message alone.
  const NamedObjectMap<APIPCamera> none;
  const auto unset = capture({ImageQuery("front_center", ImageType::Scene, false, true),
                              ImageQuery("x", ImageType::Scene, true, false)},
                             none);
  ASSERT_EQ(unset.size(), 2u);
  for (const ImageResult& r : unset) {
    EXPECT_EQ(r.message, "camera is not set");
    EXPECT_EQ(r.camera_name, "");
    EXPECT_TRUE(r.compress);
  }
  // One unknown (or wrongly cased) name among good ones fails the call before any result.
  EXPECT_THROW(capture({ImageQuery("front_center", ImageType::Scene, false, true),
                        ImageQuery("Front_center", ImageType::DepthVis, false, true)}),
               std::out_of_range);
  EXPECT_FALSE(camera_->isImageTypeEnabled(ImageType::DepthVis));
  EXPECT_TRUE(capture({}).empty());
}

// A recording stops: its capture, waiting on frames that are not drawn, ends at once.
TEST_P(SceneImageCaptureTest, ACancelOrTheSimulationsStopEndsTheWait) {
  CaptureCancel cancel;
  auto outcome = std::async(std::launch::async, [&] {
    SceneImageCapture images(cameras_);
    std::vector<ImageResult> results;
    images.captureCancellableImageSet({ImageQuery("0", ImageType::Scene, false, true)}, results,
                                      cancel);
    return results.size();
  });
  // Cancelled while its game-thread step waits: the frame that step's pass ends with is not
  // drawn for it.
  while (engine::FGameThreadTaskQueue::Get().NumPending() == 0) std::this_thread::yield();
  cancel.cancel();
  engine_->Tick();
  EXPECT_THROW(outcome.get(), std::runtime_error);

  // The simulation stops while a capture waits for its game-thread step.
  auto stopped = std::async(std::launch::async, [&] {
    SceneImageCapture images(cameras_);
    std::vector<ImageResult> results;
    images.captureImageSet({ImageQuery("0", ImageType::DepthVis, false, true)}, results);
    return results.size();
  });
  while (engine::FGameThreadTaskQueue::Get().NumPending() == 0) std::this_thread::yield();
  SceneImageCapture::endAllWaiting();
  EXPECT_THROW(stopped.get(), std::runtime_error);
  engine_->Tick();
  EXPECT_FALSE(camera_->isImageTypeEnabled(ImageType::DepthVis));
  EXPECT_EQ(capture({ImageQuery("0", ImageType::DepthVis, false, true)}).size(), 1u);

  std::vector<ImageResult> results;
  EXPECT_THROW(SceneImageCapture(cameras_).captureCancellableImageSet(
                   {ImageQuery("0", ImageType::Scene, false, true)}, results, cancel),
               std::runtime_error);
  EXPECT_TRUE(results.empty());
}

TEST_P(SceneImageCaptureTest, RefusesTheGameThread) {
  SceneImageCapture images(cameras_);
  std::vector<ImageResult> results;
  EXPECT_THROW(images.captureImageSet({ImageQuery("0", ImageType::Scene, false, true)}, results),
               std::logic_error);
  EXPECT_TRUE(results.empty());
}

// Without a game viewport nothing is drawn: every result keeps its defaults.
TEST(SceneImageCaptureWithoutViewport, ResultsKeepTheirDefaults) {
  registerVonrelTypes();
  engine::testing::TempContent content;
  content.Write("assets.json", shippedAssets());
  content.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
  engine::FEngineConfig config = engine::testing::TestEngineConfig(content.Root());
  config.game_viewport = false;
  engine::UEngine engine(config);
  ASSERT_TRUE(engine.Start());
  engine::FActorSpawnParameters params;
  params.Name = "Front";
  auto* camera = engine::Cast<APIPCamera>(
      engine.GetWorld()->SpawnActor(loadPipCameraClass(), engine::FTransform(), params));
  NamedObjectMap<APIPCamera> cameras;
  cameras.insert("0", camera);
  const auto results = onWorker(engine, [&] {
    SceneImageCapture images(cameras);
    std::vector<ImageResult> out;
    images.captureImageSet({ImageQuery("0", ImageType::DepthPlanar, true, false)}, out);
    return out;
  });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].message, "");
  EXPECT_EQ(results[0].camera_name, "");
  EXPECT_TRUE(results[0].image_data_float.empty());
  EXPECT_EQ(results[0].time_stamp, 0u);
  engine.Shutdown();
}

INSTANTIATE_TEST_SUITE_P(RenderThread, SceneImageCaptureTest, ::testing::Bool(),
                         testing::renderThreadName);

}  // namespace
}  // namespace qalt
