// How a camera takes its settings record: gimbal, the on-screen view (key -1) and the capture
// of each image kind (keys 0 to 9).

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Source/Camera/pip_camera.h"
#include "Source/global_ned_transform.h"
#include "engine/assets/material.h"
#include "engine/render/cine_camera_component.h"
#include "engine/render/scene_capture_component.h"

namespace qalt {
namespace {

// Throws with a fixed text, whereas the message of a standard map's at() depends on the library.
template <class Map>
const typename Map::mapped_type& settingOf(const Map& map, int key) {
  auto it = map.find(key);
  if (it == map.end())
    throw std::out_of_range("invalid map<K, T> key");
  return it->second;
}

// Only 1 selects orthographic; any other number, negative ones included, means perspective.
engine::ECameraProjectionMode::Type projectionOf(const CaptureSettings& capture) {
  return capture.projection_mode == 1 ? engine::ECameraProjectionMode::Orthographic
                                      : engine::ECameraProjectionMode::Perspective;
}

// An entry already holding the material gets weight 1 again; else the material is added.
void addBlendable(engine::FPostProcessSettings& post_process,
                  engine::UMaterialInstanceDynamic* material) {
  for (engine::FWeightedBlendable& blendable : post_process.WeightedBlendables.Array) {
    if (blendable.Object == material) {
      blendable.Weight = 1.0F;
      return;
    }
  }
  post_process.WeightedBlendables.Array.push_back({1.0F, material});
}

}  // namespace

void APIPCamera::applyCameraSettings(const CameraSettings& settings,
                                     const GlobalNedTransform& ned) {
  // Both members are set before any step runs, because the steps read them: applyCaptureSettings
  // looks up pixel formats in settings_, and the orthographic widths are converted through
  // ned_transform_.
  settings_ = settings;
  ned_transform_ = &ned;
  // Settings may come before play begins; the material slots exist from then on.
  noise_materials_.resize(std::max<size_t>(noise_materials_.size(), kImageTypeCount + 1));
  // Eleven slots, one for the on-screen view and ten for the image kinds, indexed by key + 1.
  // Taking the larger of the two sizes means a resize never drops a slot that already exists.
  distortion_materials_.resize(std::max<size_t>(distortion_materials_.size(), kImageTypeCount + 1));
  applyGimbalSettings(settings.gimbal);
  // The view's key comes first because each capture's step ends by copying from the on-screen
  // camera, which must already hold the new settings. Both records of a key are looked up before
  // either is applied, so a missing noise record does not leave that key half applied.
  for (int t = -1; t < kImageTypeCount; ++t) {
    const CaptureSettings& capture = settingOf(settings.capture_settings, t);
    const NoiseSettings& noise = settingOf(settings.noise_settings, t);
    if (t < 0)
      applyViewSettings(capture, noise);
    else
      applyCaptureSettings(t, capture, noise);
  }
}

void APIPCamera::applyGimbalSettings(const GimbalSettings& gimbal) {
  // NaN is not held, and counts as off.
  gimbal_strength_ = std::clamp(gimbal.stabilization, 0.0F, 1.0F);
  // std::clamp hands NaN through, and NaN > 0 is false, so it lands in the other branch, where the
  // strength is overwritten with 0. A stabilization of 1.7 is held as 1, and -0.2 as 0, which
  // turns the tick off. Switching off leaves the last target rotation in place.
  if (gimbal_strength_ > 0.0F) {
    SetActorTickEnabled(true);
    gimbal_target_ =
        engine::FRotator(gimbal.rotation.pitch, gimbal.rotation.yaw, gimbal.rotation.roll);
  } else {
    gimbal_strength_ = 0.0F;
    SetActorTickEnabled(false);
  }
}

void APIPCamera::applyViewSettings(const CaptureSettings& capture, const NoiseSettings& noise) {
  if (camera_ == nullptr)
    return;
  camera_->SetProjectionMode(projectionOf(capture));
  // NaN marks a setting that was not given, here and in the steps below: the component then keeps
  // the value it has.
  if (!std::isnan(capture.fov_degrees))
    camera_->SetFieldOfView(capture.fov_degrees);
  // The width is taken only in orthographic mode. Settings give it in metres, while the component
  // works in engine units, hence the conversion.
  if (camera_->ProjectionMode == engine::ECameraProjectionMode::Orthographic &&
      !std::isnan(capture.ortho_width)) {
    camera_->SetOrthoWidth(ned_transform_->metersToUnits(capture.ortho_width));
  }
  applyCameraDetails(camera_->PostProcessSettings, capture);
  applyDistortionMaterial(-1, camera_, camera_->PostProcessSettings);
  applyNoiseSettings(-1, camera_, camera_->PostProcessSettings, noise);
  // Comes last so the captures receive the finished view. Their own keys follow in the loop of
  // applyCameraSettings.
  spreadCameraSettings(camera_);
}

void APIPCamera::applyCaptureSettings(int t, const CaptureSettings& capture,
                                      const NoiseSettings& noise) {
  // The size test comes before the index, so a list that is still empty or short counts as having
  // no capture for this kind, and the key is skipped.
  engine::USceneCaptureComponent2D* component =
      t < static_cast<int>(captures_.size()) ? captures_[t] : nullptr;
  if (component == nullptr)
    return;
  // Only Scene and Infrared take a pixel format; the other kinds use the automatic one.
  engine::EPixelFormat format = engine::PF_B8G8R8A8;
  // An entry of PF_Unknown counts as no override and leaves the default format standing.
  auto override_it = settings_.pixel_format_overrides.find(t);
  if (override_it != settings_.pixel_format_overrides.end() &&
      override_it->second != engine::PF_Unknown) {
    format = static_cast<engine::EPixelFormat>(override_it->second);
  }
  // Indexed without a size test of its own: render_targets_ must be at least as long as captures_.
  engine::UTextureRenderTarget2D* target = render_targets_[t];
  if (target == nullptr)
    return;
  // Negative sizes become 0 before the cast; -1 would otherwise turn into 4294967295.
  const auto width = static_cast<uint32_t>(std::max(capture.width, 0));
  const auto height = static_cast<uint32_t>(std::max(capture.height, 0));
  if (t == static_cast<int>(ImageType::Scene) || t == static_cast<int>(ImageType::Infrared))
    target->InitCustomFormat(width, height, format, false);
  else
    target->InitAutoFormat(width, height);
  if (!std::isnan(capture.target_gamma))
    target->TargetGamma = capture.target_gamma;

  component->ProjectionType = projectionOf(capture);
  if (!std::isnan(capture.fov_degrees))
    component->FOVAngle = capture.fov_degrees;
  if (component->ProjectionType == engine::ECameraProjectionMode::Orthographic &&
      !std::isnan(capture.ortho_width)) {
    component->OrthoWidth = ned_transform_->metersToUnits(capture.ortho_width);
  }
  applyCameraDetails(component->PostProcessSettings, capture);
  applyDistortionMaterial(t, component, component->PostProcessSettings);
  applyNoiseSettings(t, component, component->PostProcessSettings, noise);
  // Runs after the materials are added, since the copy keeps the capture's own blendables and
  // angle while taking pose, lens and focus from the on-screen camera.
  applySettingsToCapture(camera_, component);
}

// The engine ignores a post-process field unless its bOverride_ flag is set, so flag and value are
// written together. A bias of 0.5 sets both; NaN touches neither, which also means an override
// made by earlier settings remains. One exposure speed drives both the brightening and the
// darkening rate.
void APIPCamera::applyCameraDetails(engine::FPostProcessSettings& p, const CaptureSettings& c) {
  auto set = [](float value, bool& flag, float& field) {
    if (std::isnan(value))
      return;
    flag = true;
    field = value;
  };
  set(c.motion_blur_amount, p.bOverride_MotionBlurAmount, p.MotionBlurAmount);
  // The method is an integer and cannot be NaN, so a negative number stands for not given.
  if (c.auto_exposure_method >= 0) {
    p.bOverride_AutoExposureMethod = true;
    p.AutoExposureMethod = static_cast<engine::EAutoExposureMethod>(c.auto_exposure_method);
  }
  set(c.auto_exposure_speed, p.bOverride_AutoExposureSpeedUp, p.AutoExposureSpeedUp);
  set(c.auto_exposure_speed, p.bOverride_AutoExposureSpeedDown, p.AutoExposureSpeedDown);
  set(c.auto_exposure_max_brightness, p.bOverride_AutoExposureMaxBrightness,
      p.AutoExposureMaxBrightness);
  set(c.auto_exposure_min_brightness, p.bOverride_AutoExposureMinBrightness,
      p.AutoExposureMinBrightness);
  set(c.auto_exposure_bias, p.bOverride_AutoExposureBias, p.AutoExposureBias);
  set(c.auto_exposure_low_percent, p.bOverride_AutoExposureLowPercent, p.AutoExposureLowPercent);
  set(c.auto_exposure_high_percent, p.bOverride_AutoExposureHighPercent, p.AutoExposureHighPercent);
  set(c.auto_exposure_histogram_log_min, p.bOverride_HistogramLogMin, p.HistogramLogMin);
  set(c.auto_exposure_histogram_log_max, p.bOverride_HistogramLogMax, p.HistogramLogMax);
}

// Makes an instance for this key alone, with the component as its outer object. Key -1 fills slot
// 0 and key 9 slot 10. When no instance could be made, the slot is set to null and the blendables
// stay untouched.
void APIPCamera::applyDistortionMaterial(int t, engine::UObject* outer,
                                         engine::FPostProcessSettings& post_process) {
  engine::UMaterialInstanceDynamic* material =
      engine::UMaterialInstanceDynamic::Create(distortion_material_static_, outer);
  distortion_materials_[t + 1] = material;
  if (material != nullptr)
    addBlendable(post_process, material);
}

void APIPCamera::applyNoiseSettings(int t, engine::UObject* outer,
                                    engine::FPostProcessSettings& post_process,
                                    const NoiseSettings& noise) {
  // Without noise no material is made, so noiseMaterialOf can return null for a key even after
  // settings were applied.
  if (!noise.enabled)
    return;
  engine::UMaterialInstanceDynamic* material =
      engine::UMaterialInstanceDynamic::Create(noise_material_static_, outer);
  noise_materials_[t + 1] = material;
  // The strings are the names under which the values reach the noise material, so they have to
  // agree with the asset's scalar parameters; the fields on the right can be renamed freely.
  const std::pair<const char*, float> parameters[] = {
      {"HorzWaveStrength", noise.horz_wave_strength},
      {"RandSpeed", noise.rand_speed},
      {"RandSize", noise.rand_size},
      {"RandDensity", noise.rand_density},
      {"RandContrib", noise.rand_contrib},
      {"HorzWaveContrib", noise.horz_wave_contrib},
      {"HorzWaveVertSize", noise.horz_wave_vert_size},
      {"HorzWaveScreenSize", noise.horz_wave_screen_size},
      {"HorzNoiseLinesContrib", noise.horz_noise_lines_contrib},
      {"HorzNoiseLinesDensityY", noise.horz_noise_lines_density_y},
      {"HorzNoiseLinesDensityXY", noise.horz_noise_lines_density_xy},
      {"HorzDistortionStrength", noise.horz_distortion_strength},
      {"HorzDistortionContrib", noise.horz_distortion_contrib},
  };
  for (const auto& [name, value] : parameters) material->SetScalarParameterValue(name, value);
  addBlendable(post_process, material);
}

}  // namespace qalt
