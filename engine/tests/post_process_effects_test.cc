#include "engine/render/post_process_effects.h"

#include <cmath>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/assets/asset_loader.h"
#include "engine/assets/data_assets.h"
#include "engine/assets/material.h"
#include "engine/assets/static_mesh.h"
#include "engine/core/engine_log.h"
#include "engine/core/worker_pool.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/material_parameter_collection_instance.h"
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

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The basic assets with post-process materials: sensor noise with its defaults, and lens
// distortion reading a collection of the five coefficients.
const char* const kAssets = R"({
  "/Game/Meshes/Cube": {"class": "StaticMesh", "primitive": "box", "size": [100, 100, 100],
                        "materials": ["/Game/Materials/Red"]},
  "/Game/Materials/Red": {"class": "Material", "base_color": [1, 0, 0, 1]},
  "/Game/PP/Noise": {"class": "Material", "post_process": "SensorNoise",
                     "scalars": {"RandContrib": 0.2, "RandSpeed": 100000, "RandSize": 500,
                                 "RandDensity": 2}},
  "/Game/PP/Lens": {"class": "Material", "post_process": "LensDistortion",
                    "parameter_collection": "/Game/PP/LensParams"},
  "/Game/PP/LensParams": {"class": "MaterialParameterCollection",
                          "scalars": {"K1": 0, "K2": 0, "K3": 0, "P1": 0, "P2": 0}},
  "/Game/PP/Blur": {"class": "Material", "post_process": "Blur"},
  "/Game/PP/Lost": {"class": "Material", "post_process": "LensDistortion",
                    "parameter_collection": "/Game/PP/Nowhere"}
})";

// A red wall (stencil 9) whose face is 4.5 m ahead of a camera with a Scene and a Segmentation
// capture of 64 × 36 pixels (one pass).
class PostProcessEffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.Write("assets.json", kAssets);
    content_.Write("Maps/Empty.json", testing::kEmptyLevel);
    engine_ = std::make_unique<UEngine>(testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    FActorSpawnParameters params;
    params.Name = "Wall";
    auto* wall = Cast<AStaticMeshActor>(world_->SpawnActor(AStaticMeshActor::StaticClass(),
                                                           FTransform(FVector(500, 0, 0)), params));
    wall->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>("/Game/Meshes/Cube"));
    wall->GetStaticMeshComponent()->SetRenderCustomDepth(true);
    wall->GetStaticMeshComponent()->SetCustomDepthStencilValue(9);
    // 4 m across at 4.5 m: the sky shows around it.
    wall->SetActorScale3D(FVector(1, 4, 4));
    params.Name = "Camera";
    AActor* camera = world_->SpawnActor(AActor::StaticClass(), FTransform(), params);
    camera->SetRootComponent(camera->NewComponent<USceneComponent>("Root"));
    scene_ = AddCapture(camera, "Scene", ESceneCaptureKind::Scene, scene_target_);
    segmentation_ =
        AddCapture(camera, "Segmentation", ESceneCaptureKind::Segmentation, segmentation_target_);
  }

  USceneCaptureComponent2D* AddCapture(AActor* camera, const std::string& name,
                                       ESceneCaptureKind kind, UTextureRenderTarget2D& target) {
    auto* capture = camera->NewComponent<USceneCaptureComponent2D>(name);
    capture->AttachToComponent(camera->GetRootComponent(),
                               FAttachmentTransformRules::KeepRelativeTransform());
    capture->RegisterComponent();
    capture->CaptureKind = kind;
    capture->bCaptureEveryFrame = false;
    capture->bCaptureOnMovement = false;
    target.InitAutoFormat(64, 36);
    capture->TextureTarget = &target;
    return capture;
  }

  // The capture's pixels after a frame that draws it.
  std::vector<FColor> Draw(USceneCaptureComponent2D* capture) {
    capture->CaptureSceneDeferred();
    engine_->Tick();
    std::vector<FColor> bytes;
    FTextureRenderTargetResource* resource = capture->TextureTarget->GetRenderTargetResource();
    EnqueueRenderCommand("Read", [&] {
      FRHICommandListExecutor::GetImmediateCommandList().ReadSurfaceData(
          resource->GetRenderTargetTexture(), FIntRect(0, 0, 64, 36), bytes,
          FReadSurfaceDataFlags());
    });
    FlushRenderingCommands();
    return bytes;
  }

  UMaterialInstanceDynamic* Instance(const char* path, USceneCaptureComponent2D* capture) {
    auto* base = LoadObject<UMaterial>(path);
    EXPECT_NE(base, nullptr) << path;
    auto* instance = UMaterialInstanceDynamic::Create(base, capture);
    capture->PostProcessSettings.WeightedBlendables.Array.push_back({1.0F, instance});
    return instance;
  }

  UMaterialParameterCollectionInstance* LensParams() {
    return world_->GetParameterCollectionInstance(
        LoadObject<UMaterialParameterCollection>("/Game/PP/LensParams"));
  }

  FPostProcessEffects Resolve(const USceneCaptureComponent2D* capture) {
    return ResolvePostProcessEffects(*capture, *capture->TextureTarget, *world_);
  }

  testing::TempContent content_;
  std::unique_ptr<UEngine> engine_;
  UWorld* world_ = nullptr;
  UTextureRenderTarget2D scene_target_, segmentation_target_;
  USceneCaptureComponent2D* scene_ = nullptr;
  USceneCaptureComponent2D* segmentation_ = nullptr;
};

TEST_F(PostProcessEffectsTest, ACaptureAsMadeHasNoEffects) {
  EXPECT_FALSE(Resolve(scene_).Any());
  EXPECT_FALSE(Resolve(segmentation_).Any());
}

TEST_F(PostProcessEffectsTest, ExposureGammaAndFocusAreTheSceneImagesOnly) {
  for (USceneCaptureComponent2D* capture : {scene_, segmentation_}) {
    FPostProcessSettings& p = capture->PostProcessSettings;
    p.bOverride_AutoExposureBias = true;
    p.AutoExposureBias = -1.0F;
    p.bOverride_DepthOfFieldFocalDistance = true;
    p.DepthOfFieldFocalDistance = 250.0F;
    p.bOverride_DepthOfFieldFstop = true;
    p.DepthOfFieldFstop = 0.5F;
    p.bOverride_DepthOfFieldMinFstop = true;
    p.DepthOfFieldMinFstop = 1.2F;
    p.DepthOfFieldSensorWidth = 36.0F;
    capture->TextureTarget->TargetGamma = 2.2F;
  }
  const FPostProcessEffects scene = Resolve(scene_);
  EXPECT_FLOAT_EQ(scene.exposure_scale, 0.5F);
  EXPECT_FLOAT_EQ(scene.target_gamma, 2.2F);
  ASSERT_TRUE(scene.depth_of_field.has_value());
  EXPECT_FLOAT_EQ(scene.depth_of_field->focus_distance_m, 2.5F);
  EXPECT_FLOAT_EQ(scene.depth_of_field->f_number, 1.2F) << "no wider than the lens opens";
  EXPECT_FLOAT_EQ(scene.depth_of_field->sensor_width_mm, 36.0F);
  EXPECT_TRUE(scene.NeedsDepth());
  EXPECT_FALSE(Resolve(segmentation_).Any());

  // An absurd bias still saturates, with a finite scale.
  scene_->PostProcessSettings.AutoExposureBias = 1000.0F;
  EXPECT_FLOAT_EQ(Resolve(scene_).exposure_scale, std::exp2(64.0F));
  scene_->PostProcessSettings.AutoExposureBias = -1000.0F;
  EXPECT_FLOAT_EQ(Resolve(scene_).exposure_scale, std::exp2(-64.0F));

  // An orthographic view has no lens; focus 0 (a disabled focus) is no depth of field.
  scene_->ProjectionType = ECameraProjectionMode::Orthographic;
  EXPECT_FALSE(Resolve(scene_).depth_of_field.has_value());
  scene_->ProjectionType = ECameraProjectionMode::Perspective;
  scene_->PostProcessSettings.DepthOfFieldFocalDistance = 0.0F;
  EXPECT_FALSE(Resolve(scene_).depth_of_field.has_value());
}

TEST_F(PostProcessEffectsTest, BlendablesAreResolvedInOrderWithTheirValues) {
  UMaterialInstanceDynamic* lens = Instance("/Game/PP/Lens", segmentation_);
  UMaterialInstanceDynamic* noise = Instance("/Game/PP/Noise", segmentation_);
  // Plain materials and an all-zero lens change nothing.
  segmentation_->PostProcessSettings.WeightedBlendables.Array.push_back(
      {1.0F, LoadObject<UMaterial>("/Game/Materials/Red")});
  noise->SetScalarParameterValue("RandContrib", 0.7F);
  FPostProcessEffects effects = Resolve(segmentation_);
  ASSERT_EQ(effects.blendables.size(), 1U);
  const auto* resolved = std::get_if<FSensorNoise>(&effects.blendables[0]);
  ASSERT_NE(resolved, nullptr);
  EXPECT_FLOAT_EQ(resolved->RandContrib, 0.7F) << "the instance's own value";
  EXPECT_FLOAT_EQ(resolved->RandSize, 500.0F) << "the material's default";

  ASSERT_TRUE(LensParams()->SetScalarParameterValue("K1", 0.25F));
  effects = Resolve(segmentation_);
  ASSERT_EQ(effects.blendables.size(), 2U);
  ASSERT_TRUE(std::holds_alternative<FLensDistortion>(effects.blendables[0]));
  EXPECT_FLOAT_EQ(std::get<FLensDistortion>(effects.blendables[0]).K1, 0.25F);
  EXPECT_TRUE(std::holds_alternative<FSensorNoise>(effects.blendables[1]));
  EXPECT_FALSE(effects.NeedsDepth());

  // A blendable weighed 0 is off.
  for (FWeightedBlendable& blendable : segmentation_->PostProcessSettings.WeightedBlendables.Array)
    blendable.Weight = blendable.Object == lens ? 0.0F : 1.0F;
  EXPECT_EQ(Resolve(segmentation_).blendables.size(), 1U);
}

TEST_F(PostProcessEffectsTest, NoiseIsSeededByTheCaptureAndTimedByTheWorld) {
  engine_->Tick();
  engine_->Tick();
  Instance("/Game/PP/Noise", scene_);
  Instance("/Game/PP/Noise", segmentation_);
  const FPostProcessEffects scene = Resolve(scene_);
  EXPECT_NE(scene.noise_seed, Resolve(segmentation_).noise_seed);
  EXPECT_EQ(scene.noise_seed, Resolve(scene_).noise_seed);
  EXPECT_DOUBLE_EQ(scene.time_seconds, world_->GetTimeSeconds());
  EXPECT_GT(scene.time_seconds, 0.0);
}

TEST_F(PostProcessEffectsTest, AMaterialWithAnUnknownEffectOrCollectionDoesNotLoad) {
  std::vector<std::string> warnings;
  const int sink = AddLogSink([&warnings](const FLogLine& line) {
    if (line.verbosity == ELogVerbosity::Warning)
      warnings.push_back(line.text);
  });
  EXPECT_EQ(LoadObject<UMaterial>("/Game/PP/Blur"), nullptr);
  EXPECT_EQ(LoadObject<UMaterial>("/Game/PP/Lost"), nullptr);
  RemoveLogSink(sink);
  EXPECT_THAT(warnings,
              ElementsAre(HasSubstr("unknown post_process \"Blur\", expected SensorNoise or "
                                    "LensDistortion"),
                          HasSubstr("/Game/PP/Nowhere.Nowhere: no such asset"),
                          HasSubstr("parameter_collection \"/Game/PP/Nowhere\" is not a "
                                    "loadable parameter collection")));
}

// The planar depth is drawn only for a focus that may blur something in the world.
TEST_F(PostProcessEffectsTest, APassDrawsDepthOnlyWhenSomethingMayBlur) {
  FRenderView view;
  view.width = 256;
  view.height = 144;
  FRHITexture2D scene;
  scene.Resize(256, 144, FLinearColor(0, 0, 0, 1));
  auto depth_outputs = [&](const FDepthOfField& lens, const FVector& camera_at) {
    view.location = Eigen::Vector3d(camera_at.X, camera_at.Y, camera_at.Z);
    FPostProcessEffects effects;
    effects.depth_of_field = lens;
    FPostProcessPass pass(view);
    pass.Add(ESceneCaptureKind::Scene, &scene, effects);
    std::vector<FRenderOutput> outputs;
    world_->GetCollisionScene().Commit();
    pass.AddDepthOutput(outputs, *world_->GetCollisionScene().GetScene().Snapshot());
    for (const FRenderOutput& output : outputs)
      EXPECT_EQ(output.kind, ESceneCaptureKind::DepthPlanar);
    return outputs.size();
  };
  FDepthOfField far_focus;  // the cine camera's defaults: 1 km, f/2.8, 23.8 mm
  far_focus.focus_distance_m = 1000.0F;
  far_focus.f_number = 2.8F;
  far_focus.sensor_width_mm = 23.8F;
  FDepthOfField near_focus = far_focus;  // blurs all beyond about 55 cm
  near_focus.focus_distance_m = 0.3F;
  near_focus.f_number = 1.2F;
  // The wall's face is 4.5 m ahead of the origin.
  EXPECT_EQ(depth_outputs(far_focus, FVector(0, 0, 0)), 0U);
  EXPECT_EQ(depth_outputs(far_focus, FVector(430, 0, 0)), 1U) << "the wall 20 cm ahead";
  EXPECT_EQ(depth_outputs(near_focus, FVector(0, 0, 0)), 1U);
}

// A lens focused far away blurs only what lies nearer than its sharp band's near end: a pass
// keeps its depth of field only when a component's box meets the part of the view nearer than
// that, and then blurs only the rows whose view it meets. One it drops would have changed no
// pixel, and one it keeps changes the same pixels as a blur of every row. Over the wall's top,
// as the default camera looks over the ground, the box lies within that distance yet out of
// view.
TEST_F(PostProcessEffectsTest, ADepthOfFieldIsKeptOnlyWhereTheViewMeetsWhatItBlurs) {
  FRenderView view;
  view.width = 64;
  view.height = 36;
  // Focused at 1 km, wide enough open that at 64 pixels across the band's near end lies at
  // about 2 m, as the default camera's does at 1920 x 1080.
  FDepthOfField lens;
  lens.focus_distance_m = 1000.0F;
  lens.f_number = 0.093F;
  lens.sensor_width_mm = 23.8F;
  ASSERT_NEAR(lens.SharpDepths(view.FocalLength(), view.width).near_m, 2.0, 0.1);
  world_->GetCollisionScene().Commit();
  const auto snapshot = world_->GetCollisionScene().GetScene().Snapshot();
  const Eigen::Quaterniond level = Eigen::Quaterniond::Identity();
  const Eigen::Quaterniond back(Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitZ()));
  const Eigen::Quaterniond down(Eigen::AngleAxisd(0.6, Eigen::Vector3d::UnitY()));
  WorkerPool pool(4);
  // The wall spans x 450..550, y and z -200..200.
  struct Case {
    const char* name;
    Eigen::Vector3d at;
    Eigen::Quaterniond rotation;
    bool blurs;
  } cases[] = {
      {"the wall's edge 1.5 m ahead", {300, 250, 0}, level, true},
      {"the wall 1.5 m behind", {300, 0, 0}, back, false},
      {"the wall's top 1.5 m below, looking level", {500, 0, 350}, level, false},
      {"the wall's top 1.5 m below, looking down", {460, 0, 350}, down, true},
      {"the wall 1.2 m beside the view", {460, 320, 0}, level, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view.location = c.at;
    view.rotation = c.rotation;
    FRHITexture2D scene, depth;
    scene.Resize(64, 36, FLinearColor(0, 0, 0, 1));
    depth.Resize(64, 36, FLinearColor(0, 0, 0, 1));
    FPostProcessEffects effects;
    effects.depth_of_field = lens;
    FPostProcessPass pass(view);
    pass.Add(ESceneCaptureKind::Scene, &scene, effects);
    std::vector<FRenderOutput> outputs;
    pass.AddDepthOutput(outputs, *snapshot);
    EXPECT_EQ(outputs.size(), c.blurs ? 1U : 0U) << "the depth the blur reads";
    // What the blur does to every row, from a depth drawn beside the pixels whatever the pass
    // chose.
    RenderView(snapshot, view, FSceneLighting(),
               {{ESceneCaptureKind::Scene, &scene, nullptr},
                {ESceneCaptureKind::DepthPlanar, &depth, nullptr}},
               nullptr);
    FRHITexture2D every_row = scene;
    ApplyDepthOfField(lens, view.FocalLength(), every_row, depth, nullptr);
    std::vector<FColor> sharp, blurred, passed;
    CopyTextureBytes(scene, sharp);
    CopyTextureBytes(every_row, blurred);
    EXPECT_EQ(blurred != sharp, c.blurs);
    // A pass lent that depth blurs only the rows whose view it found to meet the wall: the
    // same pixels.
    FPostProcessPass lent(view);
    std::vector<FRenderOutput> drawn = {{ESceneCaptureKind::Scene, &scene, nullptr},
                                        {ESceneCaptureKind::DepthPlanar, &depth, nullptr}};
    lent.Add(ESceneCaptureKind::Scene, &scene, effects);
    lent.AddDepthOutput(drawn, *snapshot);
    lent.Apply(&pool);
    CopyTextureBytes(scene, passed);
    EXPECT_EQ(passed, blurred);
  }
}

// A pass that draws planar depth with no effects of its own lends it to the depth of field,
// which blurs as it does from a depth of its own; a depth that noise changes is not lent.
TEST_F(PostProcessEffectsTest, APassLendsItsPlanarDepthToTheDepthOfField) {
  FRenderView view;
  view.width = 64;
  view.height = 36;
  FPostProcessEffects blur;
  blur.depth_of_field = FDepthOfField{0.2F, 0.1F, 23.8F};  // the wall's edge blurs
  FPostProcessEffects noise;
  noise.blendables.emplace_back(FSensorNoise::FromParameters([](const std::string&, float&) {
    return false;
  }));
  ASSERT_TRUE(noise.Any());
  world_->GetCollisionScene().Commit();
  const auto snapshot = world_->GetCollisionScene().GetScene().Snapshot();
  // The Scene pixels of a pass, with or without a planar depth beside it; how many outputs the
  // pass drew.
  auto draw = [&](const FPostProcessEffects* depth_effects, size_t* drawn) {
    FRHITexture2D scene, depth;
    scene.Resize(64, 36, FLinearColor(0, 0, 0, 1));
    depth.Resize(64, 36, FLinearColor(0, 0, 0, 1));
    FPostProcessPass pass(view);
    std::vector<FRenderOutput> outputs = {{ESceneCaptureKind::Scene, &scene, nullptr}};
    pass.Add(ESceneCaptureKind::Scene, &scene, blur);
    if (depth_effects != nullptr) {
      outputs.push_back({ESceneCaptureKind::DepthPlanar, &depth, nullptr});
      pass.Add(ESceneCaptureKind::DepthPlanar, &depth, *depth_effects);
    }
    pass.AddDepthOutput(outputs, *snapshot);
    *drawn = outputs.size();
    RenderView(snapshot, view, FSceneLighting(), outputs, nullptr);
    pass.Apply(nullptr);
    std::vector<FColor> bytes;
    CopyTextureBytes(scene, bytes);
    return bytes;
  };
  size_t alone = 0, lent = 0, noisy = 0;
  const std::vector<FColor> own_depth = draw(nullptr, &alone);
  const FPostProcessEffects none;
  EXPECT_EQ(draw(&none, &lent), own_depth);
  EXPECT_EQ(draw(&noise, &noisy), own_depth);
  EXPECT_EQ(alone, 2U) << "Scene and the depth it needs";
  EXPECT_EQ(lent, 2U) << "Scene and the planar depth it reads";
  EXPECT_EQ(noisy, 3U) << "Scene, the noisy depth and the depth of field's own";
  std::vector<FColor> sharp;
  FRHITexture2D plain;
  plain.Resize(64, 36, FLinearColor(0, 0, 0, 1));
  RenderView(snapshot, view, FSceneLighting(), {{ESceneCaptureKind::Scene, &plain, nullptr}},
             nullptr);
  CopyTextureBytes(plain, sharp);
  EXPECT_NE(own_depth, sharp) << "the depth of field blurred something";
}

// Through the frame's draw: effects off leave the renderer's pixels; each one on changes them.
TEST_F(PostProcessEffectsTest, TheFramesDrawAppliesEachCapturesEffects) {
  const std::vector<FColor> plain = Draw(scene_);
  const std::vector<FColor> plain_segmentation = Draw(segmentation_);
  // Neutral values and a lens focused far away keep every byte.
  FPostProcessSettings& p = scene_->PostProcessSettings;
  p.bOverride_AutoExposureBias = true;
  p.AutoExposureBias = 0.0F;
  p.bOverride_DepthOfFieldFocalDistance = true;
  p.DepthOfFieldFocalDistance = 100000.0F;
  p.DepthOfFieldFstop = 2.8F;
  scene_target_.TargetGamma = kReferenceTargetGamma;
  Instance("/Game/PP/Lens", scene_);
  EXPECT_EQ(Draw(scene_), plain);

  // The wall's centre one stop up.
  p.AutoExposureBias = 1.0F;
  const FColor brighter = Draw(scene_)[18 * 64 + 32];
  EXPECT_GT(brighter.R, plain[18 * 64 + 32].R);
  p.AutoExposureBias = 0.0F;

  // Focused 20 cm ahead, the wall's edge against the sky blurs.
  p.DepthOfFieldFocalDistance = 20.0F;
  p.DepthOfFieldFstop = 0.1F;
  EXPECT_NE(Draw(scene_), plain);
  p.DepthOfFieldFocalDistance = 100000.0F;
  EXPECT_EQ(Draw(scene_), plain);

  // Distortion reaches every kind; noise only the capture it is blended into.
  Instance("/Game/PP/Lens", segmentation_);
  ASSERT_TRUE(LensParams()->SetScalarParameterValue("K1", 0.3F));
  EXPECT_NE(Draw(scene_), plain);
  EXPECT_NE(Draw(segmentation_), plain_segmentation);
  ASSERT_TRUE(LensParams()->SetScalarParameterValue("K1", 0.0F));
  Instance("/Game/PP/Noise", scene_);
  EXPECT_NE(Draw(scene_), plain);
  EXPECT_EQ(Draw(segmentation_), plain_segmentation);
}

}  // namespace
}  // namespace engine
