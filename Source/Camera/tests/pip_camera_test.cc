/*
 * Checks the camera actor through its components: which captures, targets and detection components
 * it finds, what settings write into them, and how its gimbal, pose, projection, lens and
 * distortion calls behave. Each test gets a fresh engine over an empty level and spawns its
 * cameras there, then usually applies settings, which size the targets and supply the transform
 * that poses need. Image kinds start off, so tests look components up with `false` to see them
 * regardless, or with `true` to see only enabled ones. Most checks read component fields directly;
 * the gimbal, capture pose and box projection tests also tick frames to see what the engine makes
 * of those fields.
 */
#include "Source/Camera/pip_camera.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/Camera/detection_component.h"
#include "Source/Camera/pip_camera_class.h"
#include "Source/Camera/tests/shipped_assets.h"
#include "Source/global_ned_transform.h"
#include "Source/vonrel_registration.h"
#include "engine/assets/material.h"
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

using engine::FRotator;
using engine::FVector;
using ::testing::ThrowsMessage;

// Stands for "not given" in the settings: a NaN gamma leaves the target's gamma alone, and a NaN
// gimbal angle leaves that axis free.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using testing::shippedAssets;

// An empty level over the shipped assets, so cameras come from the shipped blueprint.
class PipCameraTest : public ::testing::Test {
 protected:
  // The level stays empty, so the one test that needs geometry spawns its own box. Types and
  // content must be in place before the engine starts.
  void SetUp() override {
    registerVonrelTypes();
    content_.Write("assets.json", shippedAssets());
    content_.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
  }

  // Returns the camera without any settings applied, or null if the spawn or the cast fails, so
  // callers assert on it. Names are numbered because one test may spawn several cameras.
  APIPCamera* spawn(const engine::UClass* cls, const FVector& at = FVector(),
                    const FRotator& rotation = FRotator()) {
    engine::FActorSpawnParameters params;
    params.Name = "Camera" + std::to_string(++spawned_);
    return engine::Cast<APIPCamera>(
        world_->SpawnActor(cls, engine::FTransform(rotation, at), params));
  }
  APIPCamera* spawnShipped(const FVector& at = FVector(), const FRotator& rotation = FRotator()) {
    return spawn(loadPipCameraClass(), at, rotation);
  }

  // Gives every entry of the default settings the same size and leaves the rest at its defaults,
  // so a test changes just the entries it is about.
  static CameraSettings sized(int width, int height) {
    CameraSettings settings;
    for (auto& [key, capture] : settings.capture_settings) {
      capture.width = width;
      capture.height = height;
    }
    return settings;
  }

  engine::testing::TempContent content_;
  // Destroyed before content_, which is declared above it, so the engine never outlives its files.
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
  // The 100 is units per metre: a camera at (100, 200, 300) reports a position of (1, 2, -3).
  GlobalNedTransform ned_{engine::FTransform(), nullptr, 100};
  int spawned_ = 0;
};

// Also used with numbers that are no kind, such as 10 and -1, to check that the lookups reject
// them.
ImageType kind(int t) {
  return static_cast<ImageType>(t);
}

TEST_F(PipCameraTest, ShippedCameraFindsItsTenCapturesAndStartsWithEveryKindOff) {
  APIPCamera* camera = spawnShipped();
  ASSERT_NE(camera, nullptr);
  ASSERT_NE(camera->getCameraComponent(), nullptr);
  EXPECT_EQ(camera->getCameraComponent()->GetName(), "CameraComponent");
  // This length gives the 90 degrees checked next: on a sensor 23.8 wide, 2 * atan(23.8 / (2 *
  // 11.9)) = 2 * atan(1).
  EXPECT_FLOAT_EQ(camera->getCameraComponent()->CurrentFocalLength, 11.9F);
  EXPECT_NEAR(camera->getCameraComponent()->GetFieldOfView(), 90.0F, 1e-4);
  // Ticking is off until a gimbal strength above zero needs it; see the gimbal test.
  EXPECT_FALSE(camera->IsActorTickEnabled());
  for (int t = 0; t < APIPCamera::kImageTypeCount; ++t) {
    SCOPED_TRACE(t);
    engine::USceneCaptureComponent2D* capture = camera->captureComponentOf(kind(t), false);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->GetName(), APIPCamera::kCaptureComponentNames[t]);
    // The capture's kind has the same number as the image type, which is what lets code cast
    // between the two enums.
    EXPECT_EQ(static_cast<int>(capture->CaptureKind), t);
    EXPECT_FALSE(capture->bCaptureEveryFrame);
    EXPECT_FALSE(capture->bCaptureOnMovement);
    EXPECT_TRUE(capture->bAlwaysPersistRenderingState);
    // The target exists from the start, though the capture doesn't hold it until the kind is
    // enabled.
    EXPECT_NE(camera->renderTargetOf(kind(t), false), nullptr);
    UDetectionComponent* detection = camera->detectionComponentOf(kind(t), false);
    ASSERT_NE(detection, nullptr);
    EXPECT_EQ(detection->GetAttachParent(), capture);
    EXPECT_EQ(detection->getSceneCapture(), capture);
    EXPECT_FALSE(detection->IsActive());
    EXPECT_FALSE(camera->isImageTypeEnabled(kind(t)));
  }
  // Out of range: nothing.
  EXPECT_EQ(camera->captureComponentOf(kind(10), false), nullptr);
  // -1 is a valid key in the settings, where it means the view, but it is not an image kind, so
  // the lookup returns null.
  EXPECT_EQ(camera->renderTargetOf(kind(-1), false), nullptr);
}

TEST_F(PipCameraTest, EnablingHandsTheTargetToCaptureAndDetectionOnceAndDisablingTakesItBack) {
  APIPCamera* camera = spawnShipped();
  ASSERT_NE(camera, nullptr);
  const ImageType depth = ImageType::DepthPlanar;
  // Fetched while the kind is still off, hence `false`. The raw pointers are kept to watch the
  // same three objects through enabling and disabling.
  engine::USceneCaptureComponent2D* capture = camera->captureComponentOf(depth, false);
  UDetectionComponent* detection = camera->detectionComponentOf(depth, false);
  engine::UTextureRenderTarget2D* target = camera->renderTargetOf(depth, false);

  struct Access {
    bool only_enabled;
    bool enabled;
    bool expect_found;
  };
  // A lookup finds the component unless it asks for enabled kinds only and the kind is off. The
  // order counts: the last entry leaves the kind enabled, which the checks after the loop build
  // on.
  const Access accesses[] = {{false, false, true}, {true, false, false}, {true, true, true}};
  for (const Access& a : accesses) {
    camera->setImageTypeEnabled(depth, a.enabled);
    SCOPED_TRACE(std::to_string(a.only_enabled) + std::to_string(a.enabled));
    EXPECT_EQ(camera->captureComponentOf(depth, a.only_enabled) != nullptr, a.expect_found);
    EXPECT_EQ(camera->renderTargetOf(depth, a.only_enabled) != nullptr, a.expect_found);
    EXPECT_EQ(camera->detectionComponentOf(depth, a.only_enabled) != nullptr, a.expect_found);
  }

  EXPECT_TRUE(capture->IsActive());
  EXPECT_EQ(capture->TextureTarget, target);
  EXPECT_TRUE(detection->IsActive());
  EXPECT_EQ(detection->texture_target_, target);
  // Enabling again finds the capture running and leaves it as it is.
  engine::UTextureRenderTarget2D other;
  // A foreign target serves as a marker. If enabling a running kind set it up afresh, the marker
  // would be replaced by the camera's own target.
  capture->TextureTarget = &other;
  camera->setImageTypeEnabled(depth, true);
  EXPECT_EQ(capture->TextureTarget, &other);
  EXPECT_TRUE(camera->isImageTypeEnabled(depth));
  // Puts the camera's own target back, so the capture no longer points at a local of this test.
  capture->TextureTarget = target;

  // The second round disables a kind that is already off, which has to leave the same state and do
  // no harm.
  for (int round = 0; round < 2; ++round) {
    camera->setImageTypeEnabled(depth, false);
    EXPECT_FALSE(capture->IsActive());
    EXPECT_EQ(capture->TextureTarget, nullptr);
    EXPECT_FALSE(detection->IsActive());
    EXPECT_EQ(detection->texture_target_, nullptr);
    EXPECT_FALSE(camera->isImageTypeEnabled(depth));
  }
  // The other kinds were never touched.
  EXPECT_EQ(camera->captureComponentOf(ImageType::Scene, false)->TextureTarget, nullptr);
}

// A camera carried every frame (a vehicle's) must not have its frames work out the poses of
// the captures of kinds nobody asked for; a kind enabled later still draws from where the
// camera is then.
TEST_F(PipCameraTest, FramesLeaveThePosesOfTheCapturesOfKindsOffUntilAKindIsEnabled) {
  APIPCamera* camera = spawnShipped();
  ASSERT_NE(camera, nullptr);
  camera->applyCameraSettings(sized(8, 6), ned_);
  const auto capture = [camera](int t) {
    return camera->captureComponentOf(kind(t), false);
  };
  // The camera moves before each frame, so every capture's pose really is out of date. It must
  // still be marked stale after the Tick, which shows that the frame spent no work on it.
  for (int frame = 0; frame < 3; ++frame) {
    camera->SetActorLocation(FVector(100.0F * frame, 50, 10));
    engine_->Tick();
    for (int t = 0; t < APIPCamera::kImageTypeCount; ++t) {
      SCOPED_TRACE("frame " + std::to_string(frame) + ", kind " + std::to_string(t));
      EXPECT_FALSE(capture(t)->IsActive());
      EXPECT_TRUE(capture(t)->IsComponentToWorldStale());
    }
  }
  camera->setImageTypeEnabled(ImageType::DepthPlanar, true);
  // The move comes after enabling, so a pose taken when the kind was switched on would be wrong
  // here; the capture has to use the camera's position at drawing time.
  camera->SetActorLocation(FVector(-30, 20, 40));
  capture(1)->CaptureSceneDeferred();
  engine_->Tick();
  EXPECT_TRUE(capture(1)->IsActive());
  EXPECT_FALSE(capture(1)->IsComponentToWorldStale());
  EXPECT_TRUE(capture(1)->GetComponentLocation().Equals(camera->GetActorLocation(), 1e-3F));
  // Kind 0 is still off, so enabling one kind must not bring the other captures' poses up to date.
  EXPECT_TRUE(capture(0)->IsComponentToWorldStale());
}

TEST_F(PipCameraTest, CameraWithoutCapturesPlaysAndHasNothingPerKind) {
  // The native class without the shipped blueprint has no capture components, so each per-kind
  // call below has to cope with finding none.
  APIPCamera* camera = spawn(APIPCamera::StaticClass());
  ASSERT_NE(camera, nullptr);
  camera->applyCameraSettings(CameraSettings(), ned_);
  // Has nothing to switch on, so the kind still reports itself as off afterwards.
  camera->setImageTypeEnabled(ImageType::Scene, true);
  EXPECT_FALSE(camera->isImageTypeEnabled(ImageType::Scene));
  EXPECT_EQ(camera->captureComponentOf(ImageType::Scene, false), nullptr);
  EXPECT_EQ(camera->detectionComponentOf(ImageType::Scene, false), nullptr);
  // Without a capture there is no projection to give, and all sixteen entries are NaN. They are
  // tested with isnan because NaN compares unequal even to itself.
  for (const auto& row : camera->projectionMatrixOf(ImageType::Segmentation).matrix) {
    for (float v : row) EXPECT_TRUE(std::isnan(v));
  }
  engine_->Tick();
}

// ---- Settings -------------------------------------------------------------------------------

TEST_F(PipCameraTest, SettingsSizeTheTargetsAndKeepWhatTheyLeaveUnset) {
  APIPCamera* camera = spawnShipped();
  ASSERT_NE(camera, nullptr);
  CameraSettings settings = sized(320, 200);
  for (auto& [key, capture] : settings.capture_settings) capture.target_gamma = kNaN;
  // The entries differ on purpose. Kinds 0 and 7 take the float format, while the same request for
  // 5, Segmentation, is expected to have no effect: it stays 8-bit with linear gamma forced.
  // PF_Unknown for 6 asks for nothing in particular.
  settings.pixel_format_overrides = {{0, engine::PF_FloatRGBA},
                                     {7, engine::PF_FloatRGBA},
                                     {5, engine::PF_FloatRGBA},
                                     {6, engine::PF_Unknown}};
  camera->applyCameraSettings(settings, ned_);

  struct Case {
    ImageType type;
    engine::EPixelFormat format;
    bool force_linear_gamma;
  };
  const Case cases[] = {
      {ImageType::Scene, engine::PF_FloatRGBA, false},
      {ImageType::Infrared, engine::PF_FloatRGBA, false},
      {ImageType::Segmentation, engine::PF_B8G8R8A8, true},  // automatic: no override
      {ImageType::Normals, engine::PF_B8G8R8A8, true},
      {ImageType::DepthPlanar, engine::PF_B8G8R8A8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    engine::UTextureRenderTarget2D* target = camera->renderTargetOf(c.type, false);
    EXPECT_EQ(target->SizeX, 320);
    EXPECT_EQ(target->SizeY, 200);
    EXPECT_EQ(target->OverrideFormat, c.format);
    EXPECT_EQ(target->bForceLinearGamma, c.force_linear_gamma);
    // The NaN gamma was never written, so the target keeps its zero.
    EXPECT_EQ(target->TargetGamma, 0.0F);
    EXPECT_FLOAT_EQ(camera->captureComponentOf(c.type, false)->FOVAngle, 90.0F);
  }
  EXPECT_NEAR(camera->getCameraComponent()->GetFieldOfView(), 90.0F, 1e-4);

  // Without an override the colour kinds keep their 8-bit format.
  camera->applyCameraSettings(sized(64, 48), ned_);
  EXPECT_EQ(camera->renderTargetOf(ImageType::Scene, false)->OverrideFormat, engine::PF_B8G8R8A8);
  EXPECT_FLOAT_EQ(camera->renderTargetOf(ImageType::Scene, false)->TargetGamma, 1.4F);
}

TEST_F(PipCameraTest, SettingsSetAnglesWidthsAndExposureFromTheViewAndCaptures) {
  APIPCamera* camera = spawnShipped();
  ASSERT_NE(camera, nullptr);
  CameraSettings settings = sized(64, 48);
  // Key -1 is the view; 3 and 4 are DepthVis and DisparityNormalized. Three different angles, 60
  // for the view, 120 for DepthVis and the default 90 for Scene, show that each capture follows
  // its own entry and not the view's.
  settings.capture_settings[-1].fov_degrees = 60;
  settings.capture_settings[-1].auto_exposure_speed = 0.5F;
  settings.capture_settings[-1].motion_blur_amount = 0;
  settings.capture_settings[3].fov_degrees = 120;
  settings.capture_settings[4].projection_mode = 1;
  settings.capture_settings[4].ortho_width = 2.5F;
  camera->applyCameraSettings(settings, ned_);

  engine::UCineCameraComponent* view = camera->getCameraComponent();
  // For 60 degrees the length checked next comes to 23.8 / (2 * tan 30°), about 20.61.
  EXPECT_NEAR(view->GetFieldOfView(), 60.0F, 1e-3);
  // The lens carries the angle: f = w / (2 tan(fov / 2)).
  EXPECT_NEAR(view->CurrentFocalLength, 23.8F / (2 * std::tan(30.0 * M_PI / 180)), 1e-3);
  EXPECT_FLOAT_EQ(camera->captureComponentOf(ImageType::DepthVis, false)->FOVAngle, 120.0F);
  EXPECT_FLOAT_EQ(camera->captureComponentOf(ImageType::Scene, false)->FOVAngle, 90.0F);
  // The width is given in metres and stored in engine units: 2.5 becomes 250.
  auto* ortho = camera->captureComponentOf(ImageType::DisparityNormalized, false);
  EXPECT_EQ(ortho->ProjectionType, engine::ECameraProjectionMode::Orthographic);
  EXPECT_FLOAT_EQ(ortho->OrthoWidth, 250.0F);
  // Every capture ends up with the view's exposure and blur, its pose and lens.
  for (int t = 0; t < APIPCamera::kImageTypeCount; ++t) {
    const engine::FPostProcessSettings& p =
        camera->captureComponentOf(kind(t), false)->PostProcessSettings;
    // One speed setting drives both directions, so both override flags have to be on.
    EXPECT_TRUE(p.bOverride_AutoExposureSpeedUp && p.bOverride_AutoExposureSpeedDown);
    EXPECT_FLOAT_EQ(p.AutoExposureSpeedDown, 0.5F);
    // Zero blur is a real value and not "unset", so the override flag must be on; otherwise the
    // renderer's default blur would apply.
    EXPECT_TRUE(p.bOverride_MotionBlurAmount);
    EXPECT_EQ(p.MotionBlurAmount, 0.0F);
    // The bias was left unset for the view, so no override may appear in the captures.
    EXPECT_FALSE(p.bOverride_AutoExposureBias);
    EXPECT_FLOAT_EQ(p.DepthOfFieldSensorWidth, 23.8F);
  }
}

TEST_F(PipCameraTest, MissingKeyStopsTheSettingsAfterTheEarlierKeys) {
  APIPCamera* camera = spawnShipped();
  ASSERT_NE(camera, nullptr);
  CameraSettings settings = sized(100, 50);
  // Keys are worked through in ascending order and nothing is rolled back on a throw. With 4 gone,
  // DepthVis (3) already has its new width of 100, while DisparityNormalized (4) still has 0.
  settings.capture_settings.erase(4);
  EXPECT_THAT(
      [&] {
        camera->applyCameraSettings(settings, ned_);
      },
      ThrowsMessage<std::out_of_range>("invalid map<K, T> key"));
  EXPECT_EQ(camera->renderTargetOf(ImageType::DepthVis, false)->SizeX, 100);
  EXPECT_EQ(camera->renderTargetOf(ImageType::DisparityNormalized, false)->SizeX, 0);

  settings = sized(100, 50);
  // The noise settings need every key too, including the view's -1. Here the capture settings are
  // complete, so only the noise map can cause the throw.
  settings.noise_settings.erase(-1);
  EXPECT_THAT(
      [&] {
        camera->applyCameraSettings(settings, ned_);
      },
      ThrowsMessage<std::out_of_range>("invalid map<K, T> key"));
}

TEST_F(PipCameraTest, NoiseAndDistortionMaterialsEnterTheBlendablesOnce) {
  APIPCamera* camera = spawnShipped();
  ASSERT_NE(camera, nullptr);
  CameraSettings settings = sized(32, 32);
  // Noise goes to one capture and to the view, so the checks can tell a material in the right
  // place from one spread over all.
  settings.noise_settings[2].enabled = true;
  settings.noise_settings[2].rand_size = 123;
  settings.noise_settings[-1].enabled = true;
  camera->applyCameraSettings(settings, ned_);

  // Starts at -1 to cover the view. Every slot gets a distortion material, but a noise material
  // exists only where noise was enabled.
  for (int t = -1; t < APIPCamera::kImageTypeCount; ++t) {
    SCOPED_TRACE(t);
    EXPECT_NE(camera->distortionMaterialOf(t), nullptr);
    EXPECT_EQ(camera->noiseMaterialOf(t) != nullptr, t == 2 || t == -1);
  }
  float rand_size = 0;
  ASSERT_TRUE(camera->noiseMaterialOf(2)->GetScalarParameterValue("RandSize", rand_size));
  EXPECT_EQ(rand_size, 123.0F);
  // Returns a copy of the kind's blendables, so `noisy` stays as it was whatever happens to the
  // camera later.
  auto blendablesOf = [&](int t) {
    return camera->captureComponentOf(kind(t), false)->PostProcessSettings.WeightedBlendables.Array;
  };
  const auto noisy = blendablesOf(2);
  // Two entries, distortion before noise, and neither twice. The order is part of the check,
  // because blendables are applied one after another and noise would otherwise be distorted as
  // well.
  ASSERT_EQ(noisy.size(), 2U);
  EXPECT_EQ(noisy[0].Object, camera->distortionMaterialOf(2));
  EXPECT_EQ(noisy[1].Object, camera->noiseMaterialOf(2));
  EXPECT_EQ(noisy[1].Weight, 1.0F);
  // A kind without noise holds its distortion material alone.
  ASSERT_EQ(blendablesOf(1).size(), 1U);
  // The view's own materials stay on the view: captures keep their blendables.
  EXPECT_EQ(camera->getCameraComponent()->PostProcessSettings.WeightedBlendables.Array.size(), 2U);

  // End of play takes the materials out of the blendables again.
  engine::USceneCaptureComponent2D* capture = camera->captureComponentOf(kind(2), false);
  // Both components are fetched before Destroy, because afterwards the camera's lookup returns
  // null, as the last line checks.
  engine::UCineCameraComponent* view = camera->getCameraComponent();
  camera->Destroy();
  EXPECT_TRUE(capture->PostProcessSettings.WeightedBlendables.Array.empty());
  EXPECT_TRUE(view->PostProcessSettings.WeightedBlendables.Array.empty());
  EXPECT_EQ(camera->captureComponentOf(kind(2), false), nullptr);
}

// ---- Gimbal ---------------------------------------------------------------------------------

TEST_F(PipCameraTest, GimbalStrengthIsClampedAndHoldsOnlyTheGivenAngles) {
  // The two rotation types take their angles in different orders, so the same numbers appear
  // rearranged between `rotation` and the two FRotators.
  struct Case {
    const char* name;
    float stabilization;
    Rotation rotation;  // yaw, pitch, roll
    FRotator start;     // pitch, yaw, roll
    float expected_strength;
    FRotator after_one_tick;
  };
  // Strengths are clamped to 0..1: 1.5 becomes 1 and reaches the given angles in one tick, while
  // -0.2 becomes 0 and moves nothing. In the last case yaw 170 heads for -170, which is 20 degrees
  // away across 180; half of that gives 180, where a plain average would give 0.
  const Case cases[] = {
      {"full hold", 1.5F, Rotation(30, -20, 5), FRotator(10, 40, 0), 1, FRotator(-20, 30, 5)},
      {"off", -0.2F, Rotation(30, -20, 5), FRotator(10, 40, 0), 0, FRotator(10, 40, 0)},
      {"pitch only", 1, Rotation(kNaN, -45, kNaN), FRotator(10, 40, 3), 1, FRotator(-45, 40, 3)},
      {"short way round", 0.5F, Rotation(-170, kNaN, kNaN), FRotator(0, 170, 0), 0.5F,
       FRotator(0, 180, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    APIPCamera* camera = spawnShipped(FVector(), c.start);
    ASSERT_NE(camera, nullptr);
    CameraSettings settings = sized(8, 8);
    settings.gimbal.stabilization = c.stabilization;
    settings.gimbal.rotation = c.rotation;
    camera->applyCameraSettings(settings, ned_);
    EXPECT_EQ(camera->getGimbalStrength(), c.expected_strength);
    // The actor ticks only while there is something to hold, which spares cameras without a gimbal
    // the work.
    EXPECT_EQ(camera->IsActorTickEnabled(), c.expected_strength > 0);
    engine_->Tick();
    const FRotator r = camera->GetActorRotation();
    EXPECT_NEAR(r.Pitch, c.after_one_tick.Pitch, 1e-3);
    // Yaw is compared as a difference wrapped into one turn, since 180 and -180 are the same
    // heading.
    EXPECT_NEAR(std::abs(FRotator::NormalizeAxis(r.Yaw - c.after_one_tick.Yaw)), 0, 1e-3) << r.Yaw;
    EXPECT_NEAR(r.Roll, c.after_one_tick.Roll, 1e-3);
    camera->Destroy();
  }
}

// ---- Pose and projection --------------------------------------------------------------------

TEST_F(PipCameraTest, ProjectionMatrixFollowsTargetShapeAngleAndProjection) {
  // Each case shapes the Scene entry, whose matrix getCameraInfo() returns. The expected rows take
  // (forward, -right, up) as input, as the box test below feeds them.
  struct Case {
    const char* name;
    int width, height;
    int projection_mode;
    float ortho_width;  // metres
    std::array<std::array<float, 4>, 4> expected;
  };
  const float n = engine::kNearClippingPlane;
  const float z = 1.0F / 262144.0F;
  // At 90 degrees the scale along the longer side is 1 / tan 45° = 1, and the shorter side gets
  // the ratio of the sides: 640 / 480 = 1.3333 vertically in landscape, horizontally in portrait.
  // An orthographic width of 4 m is 400 units, so half of it gives 1 / 200; at 400 by 200 pixels
  // the height covers half as much, hence 1 / 100. A width of 0 leaves both scales at 1.
  const Case cases[] = {
      {"landscape",
       640,
       480,
       0,
       kNaN,
       {{{0, 1, 0, 0}, {0, 0, -1.3333334F, 0}, {0, 0, 0, n}, {-1, 0, 0, 0}}}},
      {"portrait",
       480,
       640,
       0,
       kNaN,
       {{{0, 1.3333334F, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, n}, {-1, 0, 0, 0}}}},
      {"ortho, no width",
       640,
       480,
       1,
       0,
       {{{0, 1, 0, 0}, {0, 0, -1, 0}, {z, 0, 0, 1}, {0, 0, 0, 1}}}},
      {"ortho 4 m",
       400,
       200,
       1,
       4,
       {{{0, 1.0F / 200, 0, 0}, {0, 0, -1.0F / 100, 0}, {z, 0, 0, 1}, {0, 0, 0, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    APIPCamera* camera = spawnShipped();
    ASSERT_NE(camera, nullptr);
    CameraSettings settings = sized(c.width, c.height);
    settings.capture_settings[0].projection_mode = c.projection_mode;
    settings.capture_settings[0].ortho_width = c.ortho_width;
    camera->applyCameraSettings(settings, ned_);
    const CameraInfo info = camera->getCameraInfo();
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j)
        EXPECT_FLOAT_EQ(info.proj_mat.matrix[i][j], c.expected[i][j]) << i << "," << j;
    }
    // Asking for the camera info switched Scene on as a side effect, since applying settings alone
    // leaves every kind off. Other kinds are untouched.
    EXPECT_TRUE(camera->isImageTypeEnabled(ImageType::Scene));
    EXPECT_FALSE(camera->isImageTypeEnabled(ImageType::DepthPlanar));
    EXPECT_NEAR(info.fov, 90.0F, 1e-4);
    camera->Destroy();
  }
}

TEST_F(PipCameraTest, PoseIsTheRootInLocalNed) {
  APIPCamera* camera = spawnShipped(FVector(100, 200, 300), FRotator(0, 90, 0));
  ASSERT_NE(camera, nullptr);
  // The transform to local NED arrives with the settings; until then the position is NaN, not a
  // plausible but wrong value.
  EXPECT_TRUE(std::isnan(camera->getPoseInWorld().position.x()));
  camera->applyCameraSettings(sized(8, 8), ned_);
  // Both ways of asking must give the same pose. Engine units become metres and up becomes
  // negative down, so a height of 300 turns into -3.
  for (const Pose3D& pose : {camera->getPoseInWorld(), camera->getCameraInfo().pose}) {
    EXPECT_NEAR(pose.position.x(), 1, 1e-5);
    EXPECT_NEAR(pose.position.y(), 2, 1e-5);
    EXPECT_NEAR(pose.position.z(), -3, 1e-5);
    // Yaw 90° about NED down: (w, z) = (cos 45°, sin 45°).
    EXPECT_NEAR(pose.orientation.w(), std::sqrt(0.5), 1e-5);
    EXPECT_NEAR(pose.orientation.z(), std::sqrt(0.5), 1e-5);
  }
}

// The projection agrees with the renderer: a box's corners projected with proj_mat fall on the
// box's edges in the drawn DepthPlanar image.
TEST_F(PipCameraTest, ProjectedBoxCornersLandOnTheDrawnBoxEdges) {
  constexpr int kWidth = 160;
  constexpr int kHeight = 120;
  engine::FActorSpawnParameters params;
  params.Name = "Box";
  // A 20 cm deep, 1 m wide and tall box 8 m ahead, 1.5 m right and 0.5 m up of the camera.
  const FVector box_at(800, 150, 50);
  auto* box = engine::Cast<engine::AStaticMeshActor>(world_->SpawnActor(
      engine::AStaticMeshActor::StaticClass(), engine::FTransform(box_at), params));
  ASSERT_NE(box, nullptr);
  box->GetStaticMeshComponent()->SetStaticMesh(
      engine::LoadObject<engine::UStaticMesh>("/Game/Meshes/Cube"));
  // Scales the one-metre cube to 20 cm by 1 m by 1 m. The half extents used for the corners
  // further down must match it.
  box->SetActorScale3D(FVector(0.2F, 1, 1));

  APIPCamera* camera = spawnShipped();
  ASSERT_NE(camera, nullptr);
  camera->applyCameraSettings(sized(kWidth, kHeight), ned_);
  // Asking for the matrix also enables the kind. The next lines depend on that: they look
  // DepthPlanar up among enabled kinds only and would otherwise get null.
  const CameraProjection m = camera->projectionMatrixOf(ImageType::DepthPlanar);
  camera->captureComponentOf(ImageType::DepthPlanar, true)->CaptureSceneDeferred();
  engine_->Tick();

  std::vector<engine::FFloat16Color> pixels;
  engine::FTextureRenderTargetResource* resource =
      camera->renderTargetOf(ImageType::DepthPlanar, true)->GetRenderTargetResource();
  ASSERT_NE(resource, nullptr);
  engine::EnqueueRenderCommand("Read", [&] {
    engine::FRHICommandListExecutor::GetImmediateCommandList().ReadSurfaceFloatData(
        resource->GetRenderTargetTexture(), engine::FIntRect(0, 0, kWidth, kHeight), pixels,
        engine::CubeFace_PosX, 0, 0);
  });
  // Waits until the render thread has filled `pixels`, which the queued lambda writes by
  // reference.
  engine::FlushRenderingCommands();
  ASSERT_EQ(pixels.size(), static_cast<size_t>(kWidth * kHeight));

  // The box's pixel rectangle in the image.
  int min_u = kWidth, max_u = -1, min_v = kHeight, max_v = -1;
  for (int v = 0; v < kHeight; ++v) {
    for (int u = 0; u < kWidth; ++u) {
      // Depth is in metres and the box is about 8 m away, so anything nearer than 100 belongs to
      // the box and the rest is background.
      if (pixels[v * kWidth + u].R.GetFloat() < 100) {
        min_u = std::min(min_u, u);
        // Adding 1 makes the maximum the pixel's far edge, not its index, so that it can be
        // compared with a projected coordinate, which is a position and not a pixel number.
        max_u = std::max(max_u, u + 1);
        min_v = std::min(min_v, v);
        max_v = std::max(max_v, v + 1);
      }
    }
  }
  ASSERT_GE(max_u, 0) << "the box was not drawn";

  // The corners, in the camera's frame (x forward, y right, z up, engine units), go in as
  // (forward, -right, up): the matrix works on the right-handed form of the camera frame.
  float pmin_u = 1e9F, pmax_u = -1e9F, pmin_v = 1e9F, pmax_v = -1e9F;
  const FVector half = FVector(10, 50, 50);
  for (int corner = 0; corner < 8; ++corner) {
    // The three low bits of `corner` choose the sign on each axis, so 0 to 7 visit all eight
    // corners.
    const FVector p = box_at + FVector(corner & 1 ? half.X : -half.X, corner & 2 ? half.Y : -half.Y,
                                       corner & 4 ? half.Z : -half.Z);
    // Right is negated to get the right-handed form, and the 1 makes the point homogeneous so that
    // the matrix's last column takes effect.
    const float in[4] = {p.X, -p.Y, p.Z, 1};
    float out[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      for (int k = 0; k < 4; ++k) out[i] += m.matrix[i][k] * in[k];
    }
    // Divides by w and maps -1..1 onto the width. The corner at forward 810, right 100 gives (100
    // / 810 + 1) / 2 * 160 = 89.9, the box's left edge; forward 790, right 200 gives 100.3, its
    // right edge.
    const float u = (out[0] / out[3] + 1) / 2 * kWidth;
    // Image rows run downwards while the projected height runs upwards, hence 1 minus the value.
    // The top near corner, 100 up at 790 ahead, gives (1 - 1.3333 * 100 / 790) / 2 * 120 = 49.9.
    const float v = (1 - out[1] / out[3]) / 2 * kHeight;
    pmin_u = std::min(pmin_u, u);
    pmax_u = std::max(pmax_u, u);
    pmin_v = std::min(pmin_v, v);
    pmax_v = std::max(pmax_v, v);
  }
  // One pixel of tolerance, because drawn edges fall on whole pixels and projected ones between
  // them.
  EXPECT_NEAR(pmin_u, min_u, 1.0);
  EXPECT_NEAR(pmax_u, max_u, 1.0);
  EXPECT_NEAR(pmin_v, min_v, 1.0);
  EXPECT_NEAR(pmax_v, max_v, 1.0);
}

// ---- Lens, filmback and focus --------------------------------------------------------------

TEST_F(PipCameraTest, FilmbackAndLensTextsNameTheMatchingPreset) {
  APIPCamera* camera = spawnShipped();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->getLensSettings(),
            "Name: Universal Zoom;\n\t MinFocalLength: 4; \t MaxFocalLength: 1000\n\t Min FStop: "
            "1.2; \t Max Fstop: 22\n\t Diaphragm Blade Count: 7\n\t Minimum focus distance: 15");

  struct Case {
    float width, height;
    const char* text;
  };
  // A sensor size that matches a preset is shown with that preset's name. 36.5 matches none, so
  // the name stays blank while the sizes and the ratio, 36.5 / 24 = 1.52083, are still given.
  const Case cases[] = {
      {36, 24,
       "Name: Full Frame;\n\t Sensor Width: 36; \t Sensor Height: 24\n\t Sensor Aspect Ratio: "
       "1.5"},
      {36.5F, 24,
       "Name: ;\n\t Sensor Width: 36.5; \t Sensor Height: 24\n\t Sensor Aspect Ratio: 1.52083"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The setter returns the new aspect ratio, width over height.
    EXPECT_FLOAT_EQ(camera->setFilmbackSettings(c.width, c.height), c.width / c.height);
    EXPECT_EQ(camera->getFilmbackSettings(), c.text);
  }

  const std::vector<std::string> presets = camera->getPresetFilmbackSettings();
  ASSERT_FALSE(presets.empty());
  EXPECT_EQ(presets[1],
            "Name: Full Frame;\n\t Sensor Width: 36; \t Sensor Height: 24\n\t Sensor Aspect "
            "Ratio: 1.5");
  // A preset's lens text shows four values; the current lens's six.
  const std::vector<std::string> lenses = camera->getPresetLensSettings();
  // Guards the index below; with fewer than two presets the test stops here.
  ASSERT_GE(lenses.size(), 2U);
  EXPECT_EQ(lenses[1],
            "Name: Wide Prime 12mm;\n\t MinFocalLength: 12; \t MaxFocalLength: 12\n\t Min "
            "FStop: 2; \t Max Fstop: 22");
  camera->setPresetLensSettings("Wide Prime 12mm");
  EXPECT_EQ(camera->getLensSettings(),
            "Name: Wide Prime 12mm;\n\t MinFocalLength: 12; \t MaxFocalLength: 12\n\t Min "
            "FStop: 2; \t Max Fstop: 22\n\t Diaphragm Blade Count: 7\n\t Minimum focus "
            "distance: 20");
  // Unknown presets change nothing.
  camera->setPresetLensSettings("No Such Lens");
  camera->setPresetFilmbackSettings("No Such Sensor");
  EXPECT_THAT(camera->getLensSettings(), ::testing::StartsWith("Name: Wide Prime 12mm;"));
  // 36.5 is the width left by the last case of the loop above, so finding it shows that the
  // unknown name changed nothing.
  EXPECT_THAT(camera->getFilmbackSettings(), ::testing::HasSubstr("Sensor Width: 36.5;"));
  camera->setPresetFilmbackSettings("APS-C");
  EXPECT_THAT(camera->getFilmbackSettings(), ::testing::StartsWith("Name: APS-C;"));
}

TEST_F(PipCameraTest, LensAndFocusReachTheCapturesButNotTheirAngleNorTheFocusPlane) {
  APIPCamera* camera = spawnShipped();
  ASSERT_NE(camera, nullptr);
  camera->applyCameraSettings(sized(16, 16), ned_);
  // The text describes the view's lens and sensor, not a capture: the targets are square here, yet
  // the vertical angle is smaller. Its half-angle has a tangent of 0.5625, against 1 for the
  // horizontal half.
  EXPECT_EQ(camera->getCurrentFieldOfView(),
            "Current Field Of View:\n\tHorizontal Field Of View: 90;\n\t Vertical Field Of View: "
            "58.7155");

  // Twice the starting length halves the tangent: 2 * atan(23.8 / (2 * 23.8)) = 53.1301 degrees
  // for the view. The captures take over aperture and focus distance, but their angle stays at 90.
  camera->setFocalLength(23.8F);
  camera->setFocusAperture(5.6F);
  camera->setFocusDistance(750);
  camera->enableFocusPlane(true);
  EXPECT_FLOAT_EQ(camera->getFocalLength(), 23.8F);
  EXPECT_FLOAT_EQ(camera->getFocusAperture(), 5.6F);
  EXPECT_FLOAT_EQ(camera->getFocusDistance(), 750);
  EXPECT_TRUE(camera->getCameraComponent()->FocusSettings.bDrawDebugFocusPlane);
  EXPECT_NEAR(camera->getCameraComponent()->GetFieldOfView(), 53.1301F, 1e-3);
  for (int t = 0; t < APIPCamera::kImageTypeCount; ++t) {
    const engine::USceneCaptureComponent2D* capture = camera->captureComponentOf(kind(t), false);
    EXPECT_FLOAT_EQ(capture->PostProcessSettings.DepthOfFieldFstop, 5.6F);
    EXPECT_FLOAT_EQ(capture->PostProcessSettings.DepthOfFieldFocalDistance, 750);
    EXPECT_FLOAT_EQ(capture->FOVAngle, 90.0F);
  }

  // Passing false selects the Disable method and doesn't fall back to some other way of focusing.
  // The captures then get a focal distance of 0 although 750 was set before.
  camera->enableManualFocus(false);
  EXPECT_EQ(camera->getCameraComponent()->FocusSettings.FocusMethod,
            engine::ECameraFocusMethod::Disable);
  EXPECT_EQ(camera->captureComponentOf(ImageType::Scene, false)
                ->PostProcessSettings.DepthOfFieldFocalDistance,
            0.0F);

  // A length of zero would mean a division by zero in the angle formula; both angles are reported
  // as 0 instead.
  camera->setFocalLength(0);
  EXPECT_EQ(camera->getCurrentFieldOfView(),
            "Current Field Of View:\n\tHorizontal Field Of View: 0;\n\t Vertical Field Of View: 0");

  // The field-of-view setter moves the lens and every capture's angle.
  camera->setCameraFov(60);
  // The setter works out a new focal length from the angle, so the view recovers from the zero
  // length set just above.
  EXPECT_NEAR(camera->getCameraComponent()->GetFieldOfView(), 60, 1e-3);
  EXPECT_FLOAT_EQ(camera->captureComponentOf(ImageType::Normals, false)->FOVAngle, 60);
  // Changing the angle reaches a capture whose kind is off, and does not switch it on.
  EXPECT_FALSE(camera->isImageTypeEnabled(ImageType::Normals));
}

TEST_F(PipCameraTest, DistortionParametersLiveInTheWorldsCollection) {
  APIPCamera* camera = spawnShipped();
  // The second camera exists before any parameter is set and never sets one itself, so what it
  // reports at the end can only come from the shared collection.
  APIPCamera* other = spawnShipped();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->getDistortionParams(), std::vector<float>(5, 0.0F));
  EXPECT_TRUE(camera->setDistortionParam("K2", 0.25F));
  EXPECT_TRUE(camera->setDistortionParam("P1", -0.5F));
  // An unknown name is refused with false, and the list read next shows that nothing else changed.
  EXPECT_FALSE(camera->setDistortionParam("K9", 1));
  // The five values have a fixed order in which K2 is second and P1 fourth, so 0.25 and -0.5
  // appear at indices 1 and 3.
  EXPECT_EQ(camera->getDistortionParams(), (std::vector<float>{0, 0.25F, 0, -0.5F, 0}));
  // One collection instance per world: every camera sees it.
  EXPECT_EQ(other->getDistortionParams(), camera->getDistortionParams());
}

}  // namespace
}  // namespace qalt
