/*
 * Checks when scene capture components draw and what their pixels then hold, by ticking an engine
 * and reading the centre pixel of a render target. The fixture starts the engine and places a wall
 * and a camera; a test then sets flags or asks for a capture, ticks, and reads the result through
 * a render command that is flushed before the value is used. The typed tests run twice, with
 * threaded rendering off and on. A cleared target reads 0, so a depth of 0 means that nothing was
 * drawn since the last clear.
 */
#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/assets/static_mesh.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/render/render_target.h"
#include "engine/render/scene_capture_component.h"
#include "engine/runtime/engine.h"
#include "engine/runtime/render_thread.h"
#include "engine/tests/test_content.h"

namespace engine {
namespace {

// Moves 10 units forward every tick; the capture rides on it.
class AMovingCamera : public AActor {
  QALT_DECLARE_CLASS(AMovingCamera, AActor)

 public:
  // The root gives the actor a location to move and gives the captures something to attach to, so
  // that they follow every SetActorLocation.
  AMovingCamera() {
    PrimaryActorTick.bCanEverTick = true;
    SetRootComponent(CreateDefaultSubobject<USceneComponent>("Root"));
  }
  void Tick(float delta_seconds) override {
    AActor::Tick(delta_seconds);
    if (moving)
      SetActorLocation(GetActorLocation() + FVector(10, 0, 0));
  }
  // Off by default, so the camera stays where a test puts it and expected depths can be worked out
  // by hand.
  bool moving = false;
};
QALT_IMPLEMENT_CLASS(AMovingCamera, "MovingCamera", "EngineTest", [](UClass&) {})

struct InlineRendering {
  // SetUp copies this constant into the engine config; that is the only difference between the two
  // runs of a typed test.
  static constexpr bool kThreaded = false;
};
struct ThreadedRendering {
  static constexpr bool kThreaded = true;
};

// A wall whose face is 5.5 m ahead of a camera at the origin looking along +x; the camera
// carries a DepthPlanar and a Segmentation capture (one pass) of 64 × 36 pixels.
template <class Rendering>
class SceneCaptureTest : public ::testing::Test {
 protected:
  // The asset list and the level are written before the engine starts, since the config points at
  // their directory. with_viewport_ is read here, so a derived fixture must change it before
  // calling this.
  void SetUp() override {
    content_.Write("assets.json", testing::kBasicAssets);
    content_.Write("Maps/Empty.json", testing::kEmptyLevel);
    FEngineConfig config = testing::TestEngineConfig(content_.Root());
    config.threaded_rendering = Rendering::kThreaded;
    config.game_viewport = with_viewport_;
    engine_ = std::make_unique<UEngine>(config);
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();

    FActorSpawnParameters params;
    params.Name = "Wall";
    wall_ = Cast<AStaticMeshActor>(world_->SpawnActor(AStaticMeshActor::StaticClass(),
                                                      FTransform(FVector(600, 0, 0)), params));
    // The scale of 1 along x keeps the cube's half depth of 50 units, so the face is at 600 - 50 =
    // 550. The 50-fold width and height keep the wall across the centre pixel when a test shifts
    // the camera sideways.
    wall_->SetActorScale3D(FVector(1, 50, 50));
    UStaticMeshComponent* mesh = wall_->GetStaticMeshComponent();
    mesh->SetStaticMesh(LoadObject<UStaticMesh>("/Game/Meshes/Cube"));
    // The segmentation colour is looked up from this value, so the first test expects
    // SegmentationColorOf(42). The custom depth switch below goes with it.
    mesh->SetCustomDepthStencilValue(42);
    mesh->SetRenderCustomDepth(true);

    params.Name = "Camera";
    camera_ =
        Cast<AMovingCamera>(world_->SpawnActor(AMovingCamera::StaticClass(), FTransform(), params));
    depth_ = AddCapture("Depth", ESceneCaptureKind::DepthPlanar, &depth_target_);
    segmentation_ =
        AddCapture("Segmentation", ESceneCaptureKind::Segmentation, &segmentation_target_);
  }

  // Adds a capture that rides on the camera's root and draws only when asked, because both
  // automatic triggers are turned off. The caller's unique_ptr owns the new target; the component
  // is handed the bare pointer.
  USceneCaptureComponent2D* AddCapture(const std::string& name, ESceneCaptureKind kind,
                                       std::unique_ptr<UTextureRenderTarget2D>* target) {
    auto* capture = camera_->NewComponent<USceneCaptureComponent2D>(name);
    capture->AttachToComponent(camera_->GetRootComponent(),
                               FAttachmentTransformRules::KeepRelativeTransform());
    capture->RegisterComponent();
    capture->CaptureKind = kind;
    // Tests that want continuous or movement captures turn these back on themselves. Left on, they
    // would draw in frames where a test expects a cleared target.
    capture->bCaptureEveryFrame = false;
    capture->bCaptureOnMovement = false;
    *target = std::make_unique<UTextureRenderTarget2D>();
    (*target)->InitAutoFormat(64, 36);
    capture->TextureTarget = target->get();
    return capture;
  }

  // The red channel of a target's centre pixel, read on the render thread.
  float CentreOf(UTextureRenderTarget2D& target) {
    // A start value that neither a cleared target nor a drawn depth gives, so a read that never
    // ran is not taken for an empty image.
    float value = -1;
    FTextureRenderTargetResource* resource = target.GetRenderTargetResource();
    // The command writes to a local of this function through a reference, which is sound only
    // because the flush below waits for it before the function returns.
    EnqueueRenderCommand("Read", [resource, &value] {
      std::vector<FFloat16Color> halves;
      // The rectangle's far corner is exclusive: from (32, 18) to (33, 19) is the one pixel at
      // half of 64 and half of 36.
      FRHICommandListExecutor::GetImmediateCommandList().ReadSurfaceFloatData(
          resource->GetRenderTargetTexture(), FIntRect(32, 18, 33, 19), halves, CubeFace_PosX, 0,
          0);
      value = halves.at(0).R.GetFloat();
    });
    FlushRenderingCommands();
    return value;
  }
  float Depth() { return CentreOf(*depth_target_); }
  // Clears the depth target's record so the next read tells whether a capture drew.
  void ForgetDepth() { depth_target_->InitAutoFormat(64, 36); }

  // Decides whether SetUp's engine gets a game viewport, and with it whether any frame is drawn.
  bool with_viewport_ = true;
  // Declared before engine_ and so destroyed after it: the temporary content outlasts the engine
  // that was started on it.
  testing::TempContent content_;
  std::unique_ptr<UEngine> engine_;
  UWorld* world_ = nullptr;
  AStaticMeshActor* wall_ = nullptr;
  AMovingCamera* camera_ = nullptr;
  USceneCaptureComponent2D* depth_ = nullptr;
  USceneCaptureComponent2D* segmentation_ = nullptr;
  std::unique_ptr<UTextureRenderTarget2D> depth_target_;
  std::unique_ptr<UTextureRenderTarget2D> segmentation_target_;
};

using Renderings = ::testing::Types<InlineRendering, ThreadedRendering>;
// Makes one copy of every typed test for each rendering mode. The fixture is then a dependent base
// class, which is why the test bodies must reach its members through this->.
TYPED_TEST_SUITE(SceneCaptureTest, Renderings);

// Both requests are pending before the single tick, which must serve them together and clear the
// pending mark.
TYPED_TEST(SceneCaptureTest, DeferredCapturesDrawWithTheNextFrameInOnePass) {
  this->depth_->CaptureSceneDeferred();
  this->segmentation_->CaptureSceneDeferred();
  this->engine_->Tick();
  EXPECT_FLOAT_EQ(this->Depth(), 5.5F);
  // The target stores half floats, so the expected red goes through the same rounding: byte over
  // 255, to half, back to float. The depth needs none of this, as 5.5 is exact in a half.
  EXPECT_FLOAT_EQ(this->CentreOf(*this->segmentation_target_),
                  FFloat16(SegmentationColorOf(42).R / 255.0F).GetFloat());
  EXPECT_FALSE(this->depth_->IsCaptureDeferred());

  // Drawn once: a later frame leaves the pixels alone.
  this->ForgetDepth();
  this->engine_->Tick();
  EXPECT_EQ(this->Depth(), 0.0F);
}

// The world is drawn when rendering is enabled and the show flag is on, or when at least one hold
// is taken, whatever the other two say. End of draw must fire in each case.
TYPED_TEST(SceneCaptureTest, WorldRenderingSwitchShowFlagAndHolds) {
  UGameViewportClient* viewport = this->engine_->GameViewport();
  ASSERT_NE(viewport, nullptr);
  // The switches below are set on this viewport, so they mean something for the captures only if
  // the world's context names the same one.
  ASSERT_EQ(this->engine_->GetWorldContextFromWorld(this->world_)->GameViewport, viewport);
  struct Step {
    const char* name;
    bool disable_world_rendering;
    bool show_rendering;
    int holds;
    bool draws;
  };
  // The rows share one viewport and run in order, with hold counts 0, 0, 1, 1, 0, 0. The two loops
  // below add or release just the difference from the row before.
  const Step steps[] = {
      {"rendering off", true, true, 0, false},
      {"show flag off", false, false, 0, false},
      {"held while off", true, true, 1, true},
      {"held with the show flag off", false, false, 1, true},
      {"released again", true, true, 0, false},
      {"on", false, true, 0, true},
  };
  for (const Step& step : steps) {
    viewport->bDisableWorldRendering = step.disable_world_rendering;
    viewport->EngineShowFlags.SetRendering(step.show_rendering);
    while (viewport->NumWorldRenderingHolds() < step.holds) viewport->AddWorldRenderingHold();
    while (viewport->NumWorldRenderingHolds() > step.holds) viewport->ReleaseWorldRenderingHold();
    // Without the clear, "released again" would still read the 5.5 that the held row before it
    // drew.
    this->ForgetDepth();
    this->depth_->CaptureSceneDeferred();
    int end_draws = 0;
    // The handler refers to a counter that lives for one step, so it is removed after the tick.
    // Left registered, it would write to a dead variable in the next step.
    auto handle = viewport->OnEndDraw().Add([&end_draws] {
      ++end_draws;
    });
    this->engine_->Tick();
    viewport->OnEndDraw().Remove(handle);
    EXPECT_EQ(end_draws, 1) << step.name << ": the end of draw fires every frame";
    EXPECT_EQ(this->Depth(), step.draws ? 5.5F : 0.0F) << step.name;
    // A request the frame did not draw waits for the next frame that draws the world.
    EXPECT_EQ(this->depth_->IsCaptureDeferred(), !step.draws) << step.name;
  }
}

// Pausing the game stops neither the frame's draw nor a capture that was asked for.
TYPED_TEST(SceneCaptureTest, PausedFramesDraw) {
  this->world_->SetGamePaused(true);
  this->depth_->CaptureSceneDeferred();
  this->engine_->Tick();
  EXPECT_FLOAT_EQ(this->Depth(), 5.5F);
}

// Walks one capture through its states, changing one condition at a time, so that each 0 has a
// single cause.
TYPED_TEST(SceneCaptureTest, ContinuousCapturesDrawOnlyWhileVisibleAndActive) {
  this->depth_->bCaptureEveryFrame = true;
  this->engine_->Tick();
  EXPECT_FLOAT_EQ(this->Depth(), 5.5F);
  // The wall's face moves to 700 - 50 = 650 units, so only a fresh draw can turn the 5.5 into 6.5.
  this->wall_->SetActorLocation(FVector(700, 0, 0));
  this->engine_->Tick();
  EXPECT_FLOAT_EQ(this->Depth(), 6.5F);

  // bCaptureEveryFrame is still set here, so hiding the component is all that keeps it from
  // drawing.
  this->depth_->SetVisibility(false);
  this->ForgetDepth();
  this->engine_->Tick();
  EXPECT_EQ(this->Depth(), 0.0F) << "hidden";

  // Made visible again before it is deactivated, which leaves inactivity as the only thing in the
  // way. The target is still clear from the hidden step.
  this->depth_->SetVisibility(true);
  this->depth_->Deactivate();
  this->engine_->Tick();
  EXPECT_EQ(this->Depth(), 0.0F) << "inactive";

  // Activating and switching the trigger moves nothing: the camera is where it stood at the last
  // capture, so the next tick must not draw.
  this->depth_->Activate();
  this->depth_->bCaptureEveryFrame = false;
  this->depth_->bCaptureOnMovement = true;
  this->engine_->Tick();
  EXPECT_EQ(this->Depth(), 0.0F) << "not moved since its last capture";
  // From x = -100 to the face at x = 650 is 750 units, or 7.5 m.
  this->camera_->SetActorLocation(FVector(-100, 0, 0));
  this->engine_->Tick();
  EXPECT_FLOAT_EQ(this->Depth(), 7.5F) << "moved since its last capture";
  this->ForgetDepth();
  this->engine_->Tick();
  EXPECT_EQ(this->Depth(), 0.0F) << "still";
}

// A frame's draw looks only at the captures that may draw: those active or asked. Ones that
// are neither leave that list as the draw finds them, and come back once asked or activated.
TYPED_TEST(SceneCaptureTest, OnlyCapturesActiveOrAskedAreLookedAtAndNoneIsLeftOut) {
  std::unique_ptr<UTextureRenderTarget2D> third_target;
  USceneCaptureComponent2D* third =
      this->AddCapture("Third", ESceneCaptureKind::DepthPlanar, &third_target);
  // Asks the world for the list on every call, because a tick or a destroyed component changes it
  // between checks. Entries are matched by pointer alone.
  const auto awake = [this](const USceneCaptureComponent2D* capture) {
    const auto& captures = this->world_->GetAwakeSceneCaptures();
    return std::any_of(captures.begin(), captures.end(), [capture](const auto& entry) {
      return entry.capture == capture;
    });
  };
  // Listed after the other two, which leave the list in the same frame's draw.
  this->depth_->Deactivate();
  this->segmentation_->Deactivate();
  third->CaptureSceneDeferred();
  this->engine_->Tick();
  // If removing an entry during the draw made it pass over the following one, this would read 0.
  EXPECT_FLOAT_EQ(this->CentreOf(*third_target), 5.5F) << "asked, behind two that left";
  EXPECT_EQ(this->Depth(), 0.0F);
  EXPECT_FALSE(awake(this->depth_));
  EXPECT_FALSE(awake(this->segmentation_));

  // A request is enough by itself: the capture is still inactive, yet it draws once and then drops
  // out again.
  this->depth_->CaptureSceneDeferred();
  this->engine_->Tick();
  EXPECT_FLOAT_EQ(this->Depth(), 5.5F) << "asked while inactive";
  this->ForgetDepth();
  this->engine_->Tick();
  EXPECT_EQ(this->Depth(), 0.0F) << "inactive, not asked";

  this->depth_->bCaptureEveryFrame = true;
  this->depth_->Activate();
  // The first frame shows that activating puts the capture back on the list, the second that
  // drawing it does not take it off. The clear in each round keeps the first frame's pixels from
  // passing for the second's.
  for (int frame = 0; frame < 2; ++frame) {
    this->ForgetDepth();
    this->engine_->Tick();
    EXPECT_FLOAT_EQ(this->Depth(), 5.5F) << "active again, frame " << frame;
  }

  // One that goes while it may draw leaves both lists.
  this->depth_->DestroyComponent();
  // From here on depth_ is used only as a value to compare with the lists' entries, as its
  // component has been destroyed.
  EXPECT_FALSE(awake(this->depth_));
  const auto& all = this->world_->GetSceneCaptures();
  EXPECT_TRUE(std::none_of(all.begin(), all.end(), [this](const auto& entry) {
    return entry.capture == this->depth_;
  }));
  // A draw after the removal must still reach the capture that remains.
  third->CaptureSceneDeferred();
  this->engine_->Tick();
  EXPECT_FALSE(third->IsCaptureDeferred());
}

// Pairs the pose seen at the end of each draw with the depth drawn in that frame. With the camera
// at x = 200 the depth should be (550 - 200) / 100 = 3.5 m.
TYPED_TEST(SceneCaptureTest, PixelsMatchTheEndOfDrawPoseOfACameraMovedEveryTick) {
  this->camera_->moving = true;
  this->depth_->bCaptureEveryFrame = true;
  UGameViewportClient* viewport = this->engine_->GameViewport();
  std::vector<float> end_of_draw_x;
  std::vector<float> depths;
  // Fetched once before the frames run, so that the queued reads need only carry the pointer.
  FTextureRenderTargetResource* resource = this->depth_target_->GetRenderTargetResource();
  auto handle = viewport->OnEndDraw().Add([&] {
    end_of_draw_x.push_back(this->depth_->GetComponentLocation().X);
    // Queued at the end of the draw, like a read-back: it sees this frame's pixels.
    EnqueueRenderCommand("Read", [resource, &depths] {
      std::vector<FFloat16Color> halves;
      FRHICommandListExecutor::GetImmediateCommandList().ReadSurfaceFloatData(
          resource->GetRenderTargetTexture(), FIntRect(32, 18, 33, 19), halves, CubeFace_PosX, 0,
          0);
      depths.push_back(halves.at(0).R.GetFloat());
    });
  });
  for (int frame = 0; frame < 20; ++frame) this->engine_->Tick();
  // The handler holds references to this test's locals, so it goes before they do.
  viewport->OnEndDraw().Remove(handle);
  // The reads may still be queued on the render thread; depths must not be looked at until they
  // have all run.
  FlushRenderingCommands();
  ASSERT_EQ(depths.size(), end_of_draw_x.size());
  ASSERT_EQ(depths.size(), 20U);
  for (std::size_t i = 0; i < depths.size(); ++i) {
    // A pose one frame late would be off by 10 units, or 0.1 m. The tolerance only has to cover
    // rounding to a half, whose steps between 4 and 8 are 1/256, about 0.0039.
    EXPECT_NEAR(depths[i], (550 - end_of_draw_x[i]) / 100, 0.004) << "frame " << i;
  }
  // A camera that stood still would satisfy every comparison above, so the test also demands that
  // it moved.
  EXPECT_GT(end_of_draw_x.back(), end_of_draw_x.front());
}

TYPED_TEST(SceneCaptureTest, FlowComesFromEachCapturesOwnPreviousFrame) {
  // The word template is needed because camera_ belongs to a dependent base; without it the <
  // would be parsed as less-than.
  auto* flow = this->camera_->template NewComponent<USceneCaptureComponent2D>("Flow");
  flow->AttachToComponent(this->camera_->GetRootComponent(),
                          FAttachmentTransformRules::KeepRelativeTransform());
  flow->RegisterComponent();
  flow->CaptureKind = ESceneCaptureKind::OpticalFlow;
  flow->bCaptureEveryFrame = false;
  flow->bCaptureOnMovement = false;
  UTextureRenderTarget2D target;
  target.InitAutoFormat(64, 36);
  flow->TextureTarget = &target;

  flow->CaptureSceneDeferred();
  this->engine_->Tick();
  // The first capture has no earlier one to compare with, so its flow is zero.
  EXPECT_EQ(this->CentreOf(target), 0.0F);
  // 64 px at 90°: f = 32 px; one pixel at 5.5 m is 5.5/32 m to the left.
  this->camera_->SetActorLocation(FVector(0, -550.0F / 32, 0));
  this->engine_->Tick();  // frames without a capture of this kind change nothing
  flow->CaptureSceneDeferred();
  this->engine_->Tick();
  // The camera moved 550 / 32 = 17.1875 units, which shifts a point 550 units ahead by 32 *
  // 17.1875 / 550 = 1 pixel. Measured against the tick in between, when the camera had already
  // moved, the flow would be 0.
  EXPECT_NEAR(this->CentreOf(target), 1.0, 0.01);
}

// Without a viewport nothing draws, and there is no end of draw.
class SceneCaptureWithoutViewportTest : public SceneCaptureTest<InlineRendering> {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which builds the engine config from it.
    with_viewport_ = false;
    SceneCaptureTest<InlineRendering>::SetUp();
  }
};

// Sets both a request and the every-frame trigger, so neither route draws without a viewport. The
// request stays pending instead of being dropped.
TEST_F(SceneCaptureWithoutViewportTest, NothingDraws) {
  EXPECT_EQ(engine_->GameViewport(), nullptr);
  EXPECT_EQ(engine_->GetWorldContextFromWorld(world_)->GameViewport, nullptr);
  depth_->CaptureSceneDeferred();
  depth_->bCaptureEveryFrame = true;
  engine_->Tick();
  EXPECT_EQ(Depth(), 0.0F);
  EXPECT_TRUE(depth_->IsCaptureDeferred());
}

// Runs on the level in the source content, with one small capture of each kind on the same camera,
// and checks the cube in the centre pixel of the kinds whose value can be told beforehand.
TEST(QaltLevel, TheCubeShowsInEveryKind) {
  UEngine engine(testing::TestEngineConfig(QALT_SOURCE_CONTENT_DIR, "Qalt", 0));
  ASSERT_TRUE(engine.Start());
  UWorld* world = engine.GetWorld();
  FActorSpawnParameters params;
  params.Name = "Camera";
  AActor* camera = world->SpawnActor(AActor::StaticClass(), FTransform(FVector(0, 0, 100)), params);
  camera->SetRootComponent(camera->NewComponent<USceneComponent>("Root"));
  // The new root is where the camera stands: at the cube's middle height.
  camera->SetActorLocation(FVector(0, 0, 100));
  std::vector<std::unique_ptr<UTextureRenderTarget2D>> targets;
  std::vector<FTextureRenderTargetResource*> resources;
  // A kind's number is also its index in targets, resources, centre and depth, so the four must be
  // filled in this order. No capture is asked for: the test relies on the flags a new component
  // starts with.
  for (int kind = 0; kind < kSceneCaptureKindCount; ++kind) {
    auto* capture = camera->NewComponent<USceneCaptureComponent2D>("Kind" + std::to_string(kind));
    capture->AttachToComponent(camera->GetRootComponent(),
                               FAttachmentTransformRules::KeepRelativeTransform());
    capture->RegisterComponent();
    capture->CaptureKind = static_cast<ESceneCaptureKind>(kind);
    targets.push_back(std::make_unique<UTextureRenderTarget2D>());
    targets.back()->InitAutoFormat(16, 9);
    capture->TextureTarget = targets.back().get();
    resources.push_back(targets.back()->GetRenderTargetResource());
  }
  engine.Tick();
  // The red cube's face is 9 m ahead (x = 900), its stencil 10.
  std::vector<FColor> centre(kSceneCaptureKindCount);
  std::vector<float> depth(kSceneCaptureKindCount);
  // Reads all targets in one command, as bytes and as floats, into locals held by reference. The
  // flush below must come before the first expectation.
  EnqueueRenderCommand("Read", [&] {
    FRHICommandListImmediate& list = FRHICommandListExecutor::GetImmediateCommandList();
    for (int kind = 0; kind < kSceneCaptureKindCount; ++kind) {
      std::vector<FColor> bytes;
      std::vector<FFloat16Color> halves;
      FRHITexture2D* texture = resources[kind]->GetRenderTargetTexture();
      // Half of 16 by 9, rounded down, is pixel (8, 4); the far corner is exclusive.
      list.ReadSurfaceData(texture, FIntRect(8, 4, 9, 5), bytes, FReadSurfaceDataFlags());
      list.ReadSurfaceFloatData(texture, FIntRect(8, 4, 9, 5), halves, CubeFace_PosX, 0, 0);
      centre[kind] = bytes.at(0);
      depth[kind] = halves.at(0).R.GetFloat();
    }
  });
  FlushRenderingCommands();
  const FColor& scene = centre[static_cast<int>(ESceneCaptureKind::Scene)];
  // Lighting changes the shade, so the colour picture is only asked to be clearly red, not one
  // exact value.
  EXPECT_GT(scene.R, 2 * scene.G);
  EXPECT_GT(scene.R, 2 * scene.B);
  EXPECT_FLOAT_EQ(depth[static_cast<int>(ESceneCaptureKind::DepthPlanar)], 9.0F);
  EXPECT_EQ(centre[static_cast<int>(ESceneCaptureKind::Segmentation)], SegmentationColorOf(10));
  EXPECT_EQ(centre[static_cast<int>(ESceneCaptureKind::Infrared)], FColor(10, 10, 10, 255));
  // The face looks back along -x. Mapping -1..1 to 0..255 turns the normal (-1, 0, 0) into 0,
  // 127.5 and 127.5, the latter two rounded up to 128.
  EXPECT_EQ(centre[static_cast<int>(ESceneCaptureKind::Normals)], FColor(0, 128, 128, 255));
  // A first capture has no motion, and a blank flow picture.
  EXPECT_EQ(depth[static_cast<int>(ESceneCaptureKind::OpticalFlow)], 0.0F);
  EXPECT_EQ(centre[static_cast<int>(ESceneCaptureKind::OpticalFlowVis)], FColor(0, 0, 0, 255));
}

}  // namespace
}  // namespace engine
