/*
 * Runs a camera actor with a scene capture, a render target and a detection component per image
 * kind, held in parallel lists indexed by kind. Captures are looked up and detectors attached when
 * the components are initialised, and play start makes the targets. Enabling a kind then lends its
 * target to the capture and detector, and disabling takes it back. The tick turns the actor
 * towards the gimbal's target angles. Noise and distortion materials sit in lists shifted by one,
 * slot 0 being the on-screen view, and leave the post-process settings when play ends.
 */
#include "Source/Camera/pip_camera.h"

#include <algorithm>
#include <memory>
#include <string>

#include "Source/Camera/detection_component.h"
#include "Source/World/vonr_blueprint_lib.h"
#include "Source/log_messages.h"
#include "engine/assets/asset_loader.h"
#include "engine/assets/data_assets.h"
#include "engine/assets/material.h"
#include "engine/assets/object_store.h"
#include "engine/framework/material_parameter_collection_instance.h"
#include "engine/framework/player_controller.h"
#include "engine/framework/world.h"
#include "engine/render/cine_camera_component.h"
#include "engine/render/render_target.h"
#include "engine/render/scene_capture_component.h"

namespace qalt {

// Indexed by image kind, so the order has to follow the values of ImageType. A name that no
// component of the actor bears leaves its kind without a capture.
const std::array<const char*, APIPCamera::kImageTypeCount> APIPCamera::kCaptureComponentNames = {
    "SceneCaptureComponent",
    "DepthPlanarCaptureComponent",
    "DepthPerspectiveCaptureComponent",
    "DepthVisCaptureComponent",
    "DisparityNormalizedCaptureComponent",
    "SegmentationCaptureComponent",
    "NormalsCaptureComponent",
    "InfraredCaptureComponent",
    "OpticalFlowCaptureComponent",
    "OpticalFlowVisCaptureComponent",
};

namespace {

const char* const kNoiseMaterialPath =
    "Material'/Vonrel/HUDAssets/CameraSensorNoise.CameraSensorNoise'";
const char* const kDistortionMaterialPath =
    "Material'/Vonrel/HUDAssets/CameraDistortion.CameraDistortion'";
const char* const kDistortionParamsPath = "'/Vonrel/HUDAssets/DistortionParams.DistortionParams'";

constexpr float kInitialFocalLength = 11.9F;

// The index of an image kind, or -1 when it is out of range.
int indexOf(ImageType type) {
  const int t = static_cast<int>(type);
  return t >= 0 && t < APIPCamera::kImageTypeCount ? t : -1;
}

}  // namespace

// All private and seen by the engine only.
QALT_IMPLEMENT_CLASS(APIPCamera, "PIPCamera", "Vonrel", [](engine::UClass& c) {
  const auto add = [&c](std::string name, auto member) {
    c.AddProperty(engine::MakeProperty(std::move(name), member, engine::EPropertyAccess::Private,
                                       engine::PropertySpecifier::None));
  };
  add("distortion_param_collection_", &APIPCamera::distortion_param_collection_);
  add("distortion_param_instance_", &APIPCamera::distortion_param_instance_);
  add("captures_", &APIPCamera::captures_);
  add("render_targets_", &APIPCamera::render_targets_);
  add("detections_", &APIPCamera::detections_);
  add("camera_", &APIPCamera::camera_);
  add("noise_materials_", &APIPCamera::noise_materials_);
  add("distortion_materials_", &APIPCamera::distortion_materials_);
  add("noise_material_static_", &APIPCamera::noise_material_static_);
  add("distortion_material_static_", &APIPCamera::distortion_material_static_);
})

APIPCamera::APIPCamera() {
  // Assets are looked up per camera: a pointer kept for the process would outlive the asset
  // store of the engine that loaded it.
  noise_material_static_ = engine::LoadObject<engine::UMaterial>(kNoiseMaterialPath);
  // A missing material is logged and construction goes on with a null pointer.
  if (noise_material_static_ == nullptr)
    logMessageText("Cannot create noise material for the PIPCamera", "", LogDebugLevel::Failure);
  distortion_material_static_ = engine::LoadObject<engine::UMaterial>(kDistortionMaterialPath);
  if (distortion_material_static_ == nullptr) {
    logMessageText("Cannot create distortion material for the PIPCamera", "",
                   LogDebugLevel::Failure);
  } else {
    // Skipped when the distortion material is missing; BeginPlay asks for a parameter instance
    // only if a collection was loaded.
    distortion_param_collection_ =
        engine::LoadObject<engine::UMaterialParameterCollection>(kDistortionParamsPath);
  }

  // This permits ticking at all. BeginPlay switches the tick off again, so a camera that holds no
  // gimbal angle costs no tick.
  PrimaryActorTick.bCanEverTick = true;
}

APIPCamera::~APIPCamera() = default;

void APIPCamera::PostInitializeComponents() {
  engine::ACineCameraActor::PostInitializeComponents();
  camera_ = GetCineCameraComponent();
  // All lists get their full length first, so a kind's index is valid in each of them and null
  // marks what is missing.
  captures_.assign(kImageTypeCount, nullptr);
  render_targets_.assign(kImageTypeCount, nullptr);
  detections_.assign(kImageTypeCount, nullptr);
  for (int t = 0; t < kImageTypeCount; ++t) {
    captures_[t] = UVonrBlueprintLib::findComponentByName<engine::USceneCaptureComponent2D>(
        this, kCaptureComponentNames[t]);
  }
  // A kind the blueprint lacks gets no detection component: it would hang on nothing.
  for (int t = 0; t < kImageTypeCount; ++t) {
    if (captures_[t] == nullptr)
      continue;
    auto* detection = NewComponent<UDetectionComponent>();
    // Has to be done before play begins, when the detection component checks that its parent is a
    // scene capture and stops the program if it is not.
    detection->AttachToComponent(captures_[t],
                                 engine::FAttachmentTransformRules::KeepRelativeTransform());
    detection->RegisterComponent();
    // Starts inactive like its kind; setImageTypeEnabled wakes it together with the capture.
    detection->Deactivate();
    detections_[t] = detection;
  }
  if (camera_ != nullptr)
    camera_->CurrentFocalLength = kInitialFocalLength;
}

void APIPCamera::BeginPlay() {
  engine::ACineCameraActor::BeginPlay();
  // As applyCameraSettings sizes them: materials made by settings given before play stay.
  noise_materials_.resize(std::max<size_t>(noise_materials_.size(), kImageTypeCount + 1));
  distortion_materials_.resize(std::max<size_t>(distortion_materials_.size(), kImageTypeCount + 1));
  type_enabled_.fill(false);
  for (int t = 0; t < kImageTypeCount; ++t) {
    if (captures_[t] != nullptr) {
      // The final colour is the image after post-processing, which is where weighted blendable
      // materials take effect.
      captures_[t]->CaptureSource = engine::SCS_FinalColorLDR;
      // A kind starts off, and a capture with no target draws nothing: inactive, its frame's
      // check for a draw does not work out its pose, which every move of a vehicle would
      // otherwise have it do for each of its cameras' ten captures.
      if (captures_[t]->TextureTarget == nullptr)
        captures_[t]->Deactivate();
    }
    // Owned by the camera, so a target goes with it.
    auto target = std::make_unique<engine::UTextureRenderTarget2D>();
    // The plain pointer is taken before ownership moves to the store, since `target` is empty
    // afterwards.
    render_targets_[t] = target.get();
    engine::ObjectStore::Get().Adopt(std::move(target), this, "RenderTarget");
  }
  // The argument means "no display": the captures start out not refreshing by themselves.
  setAllCaptureRefresh(true);
  gimbal_strength_ = 0.0F;
  // With the present attitude as target, raising the strength alone holds the camera where it
  // pointed when play began.
  gimbal_target_ = GetActorRotation();
  SetActorTickEnabled(false);
  // The instance comes from the world, so cameras of one world that load the same collection share
  // one set of distortion values.
  if (distortion_param_collection_ != nullptr && GetWorld() != nullptr)
    distortion_param_instance_ =
        GetWorld()->GetParameterCollectionInstance(distortion_param_collection_);
}

// Takes each material out of the settings it was blended into, then empties the list. Slot 0 is
// looked for in the camera's settings and slot i in those of capture i - 1, so the captures must
// still be listed when this runs.
void APIPCamera::removeBlendables(std::vector<engine::UMaterialInstanceDynamic*>& materials,
                                  engine::UCineCameraComponent* camera,
                                  const std::vector<engine::USceneCaptureComponent2D*>& captures) {
  // Erases every entry that holds this material and keeps the others in their order, so blendables
  // from elsewhere survive.
  auto remove = [](engine::FPostProcessSettings& post_process, const engine::UObject* material) {
    auto& blendables = post_process.WeightedBlendables.Array;
    blendables.erase(std::remove_if(blendables.begin(), blendables.end(),
                                    [material](const engine::FWeightedBlendable& b) {
                                      return b.Object == material;
                                    }),
                     blendables.end());
  };
  for (size_t i = 1; i < materials.size(); ++i) {
    // Slots beyond the capture list, or whose capture is missing, have no settings to clean and
    // are passed over.
    if (materials[i] != nullptr && i - 1 < captures.size() && captures[i - 1] != nullptr)
      remove(captures[i - 1]->PostProcessSettings, materials[i]);
  }
  if (!materials.empty() && materials[0] != nullptr && camera != nullptr)
    remove(camera->PostProcessSettings, materials[0]);
  materials.clear();
}

// The materials go first, while the capture list still leads to the settings that hold them; the
// pointers are cleared afterwards and the base class ends play last.
void APIPCamera::EndPlay(engine::EEndPlayReason::Type reason) {
  if (!noise_materials_.empty()) {
    removeBlendables(noise_materials_, camera_, captures_);
    noise_material_static_ = nullptr;
  }
  if (!distortion_materials_.empty()) {
    removeBlendables(distortion_materials_, camera_, captures_);
    distortion_material_static_ = nullptr;
  }
  // The lists keep their length, so later lookups still pass their range checks and get null.
  std::fill(captures_.begin(), captures_.end(), nullptr);
  std::fill(render_targets_.begin(), render_targets_.end(), nullptr);
  std::fill(detections_.begin(), detections_.end(), nullptr);
  engine::ACineCameraActor::EndPlay(reason);
}

void APIPCamera::Tick(float delta_seconds) {
  engine::ACineCameraActor::Tick(delta_seconds);
  // Written as a negation so that a NaN strength is turned away too; a plain `<= 0` test would let
  // it through.
  if (!(gimbal_strength_ > 0.0F))
    return;
  engine::FRotator rotation = GetActorRotation();
  const float s = gimbal_strength_;
  // Each held angle moves the short way round towards its target.
  auto hold = [s](float& current, float target) {
    // A NaN target leaves that angle free, so yaw can follow the vehicle while pitch and roll are
    // held.
    if (std::isnan(target))
      return;
    // From 170 towards -170 the difference of -340 normalises to 20, so a strength of 0.5 moves
    // the angle to 180 and not back through 0. The strength is a share per tick, whatever the
    // frame time; 1 reaches the target at once.
    current += s * engine::FRotator::NormalizeAxis(target - current);
  };
  hold(rotation.Pitch, gimbal_target_.Pitch);
  hold(rotation.Yaw, gimbal_target_.Yaw);
  hold(rotation.Roll, gimbal_target_.Roll);
  SetActorRotation(rotation);
}

// ---- Image kinds ----------------------------------------------------------------------------

void APIPCamera::setImageTypeEnabled(ImageType type, bool enabled) {
  const int t = indexOf(type);
  // A kind that is out of range or has no capture is ignored silently and its flag is not set. The
  // same holds before the components are initialised, when the list is still empty.
  if (t < 0 || t >= static_cast<int>(captures_.size()) || captures_[t] == nullptr)
    return;
  engine::USceneCaptureComponent2D* capture = captures_[t];
  UDetectionComponent* detection = detections_[t];
  if (enabled) {
    // A kind that already runs with a target is left alone, so enabling twice changes nothing; if
    // either half is missing, both are set again.
    if (!capture->IsActive() || capture->TextureTarget == nullptr) {
      // The target is set before activation, so an active capture has somewhere to draw.
      capture->TextureTarget = render_targets_[t];
      capture->Activate();
      if (detection != nullptr) {
        // The detector takes the image size from this target and reports nothing without one.
        detection->texture_target_ = capture->TextureTarget;
        detection->Activate();
      }
    }
    type_enabled_[t] = true;
  } else {
    if (capture->IsActive() || capture->TextureTarget != nullptr) {
      // The capture stops before its target is taken away and the pixels are given back.
      capture->Deactivate();
      capture->TextureTarget = nullptr;
      // Nothing draws into it now; the next draw after enabling takes the memory again.
      if (render_targets_[t] != nullptr)
        render_targets_[t]->ReleasePixels();
      if (detection != nullptr) {
        detection->Deactivate();
        detection->texture_target_ = nullptr;
      }
    }
    type_enabled_[t] = false;
  }
}

bool APIPCamera::isImageTypeEnabled(ImageType type) const {
  const int t = indexOf(type);
  return t >= 0 && type_enabled_[t];
}

// With only_enabled false a disabled kind's capture is returned as well, so it can be set up while
// off. The range test comes before the flag is read, because indexOf gives -1 for an unknown kind.
// The two lookups below follow the same pattern.
engine::USceneCaptureComponent2D* APIPCamera::captureComponentOf(ImageType type,
                                                                 bool only_enabled) const {
  const int t = indexOf(type);
  if (t < 0 || t >= static_cast<int>(captures_.size()) || (only_enabled && !type_enabled_[t]))
    return nullptr;
  return captures_[t];
}

UDetectionComponent* APIPCamera::detectionComponentOf(ImageType type, bool only_enabled) const {
  const int t = indexOf(type);
  if (t < 0 || t >= static_cast<int>(detections_.size()) || (only_enabled && !type_enabled_[t]))
    return nullptr;
  return detections_[t];
}

// Targets are made in BeginPlay, so before that, and again after EndPlay, the result is null for
// every kind.
engine::UTextureRenderTarget2D* APIPCamera::renderTargetOf(ImageType type,
                                                           bool only_enabled) const {
  const int t = indexOf(type);
  if (t < 0 || t >= static_cast<int>(render_targets_.size()) || (only_enabled && !type_enabled_[t]))
    return nullptr;
  return render_targets_[t];
}

// With no_display set, the capture stops drawing by itself on each frame or movement and waits to
// be asked. Rendering state is kept either way, so effects that build on earlier frames still have
// them between single captures. The capture must not be null.
void APIPCamera::setCaptureRefresh(engine::USceneCaptureComponent2D* capture, bool no_display) {
  capture->bCaptureEveryFrame = !no_display;
  capture->bCaptureOnMovement = !no_display;
  capture->bAlwaysPersistRenderingState = true;
}

void APIPCamera::setImageTypeRefresh(ImageType type, bool no_display) {
  // Passes false so that a disabled kind takes the setting too and has it when it is enabled.
  if (engine::USceneCaptureComponent2D* capture = captureComponentOf(type, false))
    setCaptureRefresh(capture, no_display);
}

void APIPCamera::setAllCaptureRefresh(bool no_display) {
  for (engine::USceneCaptureComponent2D* capture : captures_) {
    if (capture != nullptr)
      setCaptureRefresh(capture, no_display);
  }
}

// Missing captures need no check here, as applySettingsToCapture skips them.
void APIPCamera::spreadCameraSettings(engine::UCameraComponent* component) {
  for (int t = static_cast<int>(captures_.size()) - 1; t >= 0; --t)
    applySettingsToCapture(component, captures_[t]);
}

void APIPCamera::applySettingsToCapture(engine::UCameraComponent* component,
                                        engine::USceneCaptureComponent2D* capture) {
  if (component == nullptr || capture == nullptr)
    return;
  // The pose is set in world space, so an offset between the two components does not matter.
  capture->SetWorldLocationAndRotation(component->GetComponentLocation(),
                                       component->GetComponentQuat());
  engine::FMinimalViewInfo view;
  component->GetCameraView(0.0F, view);
  // Saved across the assignment because the capture's list holds its own noise and distortion
  // materials, which the camera's settings would otherwise replace.
  const engine::FWeightedBlendables blendables = capture->PostProcessSettings.WeightedBlendables;
  capture->PostProcessSettings = view.PostProcessSettings;
  capture->PostProcessSettings.WeightedBlendables = blendables;
}

// ---- On-screen view -------------------------------------------------------------------------

void APIPCamera::disableMainView() {
  if (camera_ == nullptr)
    return;
  // Both switches are undone together by activateOnScreen.
  camera_->Deactivate();
  camera_->SetVisibility(false);
}

void APIPCamera::activateOnScreen() {
  if (camera_ != nullptr) {
    camera_->SetVisibility(true);
    camera_->Activate();
  }
  // Without a world or a first player the camera is still switched on, but no player's view moves
  // to it.
  if (engine::UWorld* world = GetWorld()) {
    if (engine::APlayerController* controller = world->GetFirstPlayerController())
      controller->SetViewTarget(this);
  }
  UVonrBlueprintLib::LogMessage("Camera: ", GetName(), LogDebugLevel::Informational, 60);
}

// ---- Lens distortion -----------------------------------------------------------------------

bool APIPCamera::setDistortionParam(const std::string& name, float value) {
  // False without a parameter instance; otherwise the instance's own answer for that name.
  return distortion_param_instance_ != nullptr &&
         distortion_param_instance_->SetScalarParameterValue(name, value);
}

std::vector<float> APIPCamera::getDistortionParams() const {
  std::vector<float> params;
  // The result has five values in this order whatever happens; without an instance they are all 0.
  for (const char* name : {"K1", "K2", "K3", "P1", "P2"}) {
    float value = 0.0F;
    if (distortion_param_instance_ != nullptr)
      distortion_param_instance_->GetScalarParameterValue(name, value);
    params.push_back(value);
  }
  return params;
}

// Type -1 asks for the on-screen view in slot 0, and kind t sits in slot t + 1, so kind 4 is found
// in slot 5. Lower types, and slots that the list does not reach, give null.
engine::UMaterialInstanceDynamic* APIPCamera::noiseMaterialOf(int type) const {
  const size_t i = static_cast<size_t>(type + 1);
  return type >= -1 && i < noise_materials_.size() ? noise_materials_[i] : nullptr;
}

// Uses the same slots as noiseMaterialOf.
engine::UMaterialInstanceDynamic* APIPCamera::distortionMaterialOf(int type) const {
  const size_t i = static_cast<size_t>(type + 1);
  return type >= -1 && i < distortion_materials_.size() ? distortion_materials_[i] : nullptr;
}

}  // namespace qalt
