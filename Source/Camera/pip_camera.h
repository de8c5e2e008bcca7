#pragma once

#include <array>
#include <string>
#include <vector>

#include "corelib/api/camera_info.h"
#include "corelib/foundation/settings/camera_settings.h"
#include "corelib/foundation/settings/image_request.h"
#include "engine/core/rotator.h"
#include "engine/render/cine_camera_actor.h"
#include "engine/render/render_target.h"

namespace engine {
class UCameraComponent;
class UCineCameraComponent;
class UMaterial;
class UMaterialInstanceDynamic;
class UMaterialParameterCollection;
class UMaterialParameterCollectionInstance;
class USceneCaptureComponent2D;
struct FPostProcessSettings;
}  // namespace engine

namespace qalt {

class GlobalNedTransform;
class UDetectionComponent;

// The simulator's camera: an on-screen cine camera ("CameraComponent") and, from its
// blueprint, one scene capture per image kind, each drawing into a render target the camera
// makes at the start of play. A kind renders only while enabled; captures draw when a reader
// asks for a frame unless continuous refresh is on. Poses are reported in the local NED frame
// of the transform the last applyCameraSettings gave. Game thread only: other threads reach it
// through the game-thread dispatch.
class APIPCamera : public engine::ACineCameraActor {
  QALT_DECLARE_CLASS(APIPCamera, engine::ACineCameraActor)

 public:
  static constexpr int kImageTypeCount = 10;
  // The capture component of each image kind in the camera blueprint.
  static const std::array<const char*, kImageTypeCount> kCaptureComponentNames;

  APIPCamera();
  ~APIPCamera() override;

  void PostInitializeComponents() override;
  void BeginPlay() override;
  void EndPlay(engine::EEndPlayReason::Type reason) override;
  // Gimbal smoothing; the tick runs only while the gimbal is on.
  void Tick(float delta_seconds) override;

  // Sizes the targets, sets projections and post-processing, makes the noise and distortion
  // materials and sets the gimbal, for keys -1 (the on-screen view) to 9 in order. Throws
  // std::out_of_range "invalid map<K, T> key" for a key missing from the capture or noise
  // settings; what the earlier keys set stays. The transform must outlive the camera (it is the
  // owning adapter's or the sim mode's).
  virtual void applyCameraSettings(const CameraSettings& settings, const GlobalNedTransform& ned);

  // Enabling gives the kind's capture (and its detection component) the kind's render target
  // and activates it; disabling takes both back. A kind without a capture, or out of range,
  // changes nothing.
  void setImageTypeEnabled(ImageType type, bool enabled);
  bool isImageTypeEnabled(ImageType type) const;

  // The kind's parts; null for a kind out of range or without a capture, and, with
  // only_enabled, while the kind is disabled.
  engine::USceneCaptureComponent2D* captureComponentOf(ImageType type, bool only_enabled) const;
  UDetectionComponent* detectionComponentOf(ImageType type, bool only_enabled) const;
  engine::UTextureRenderTarget2D* renderTargetOf(ImageType type, bool only_enabled) const;

  // With no_display off a capture also draws every frame and when moved; on, only on request.
  static void setCaptureRefresh(engine::USceneCaptureComponent2D* capture, bool no_display);
  // The same for the capture of one kind (none for a kind out of range or without a capture),
  // and for every capture the camera has.
  void setImageTypeRefresh(ImageType type, bool no_display);
  void setAllCaptureRefresh(bool no_display);

  // Copies the camera component's pose and its view's post-processing (lens and focus
  // included) to every capture, keeping each capture's own blendables and angle.
  void spreadCameraSettings(engine::UCameraComponent* component);
  static void applySettingsToCapture(engine::UCameraComponent* component,
                                     engine::USceneCaptureComponent2D* capture);

  void disableMainView();
  // Shows the camera on screen: the first player's view target, with a "Camera: " line.
  void activateOnScreen();

  // The root's pose in local NED; all NaN before any settings gave the camera its frame.
  Pose3D getPoseInWorld() const;
  // Pose, on-screen field of view and the Scene projection (which enables Scene).
  CameraInfo getCameraInfo();
  // Enables the kind; sixteen NaNs for a kind without a capture.
  CameraProjection projectionMatrixOf(ImageType type);

  // Every capture's angle and the on-screen view's field of view, degrees.
  void setCameraFov(float fov_degrees);

  // Lens distortion coefficients in the world's instance of the distortion parameters. Without
  // that instance (no distortion material or parameter collection) the setter answers false and
  // the reader five zeros; an unknown name is false too.
  bool setDistortionParam(const std::string& name, float value);
  // "K1", "K2", "K3", "P1", "P2"; 0 for one the collection lacks.
  std::vector<float> getDistortionParams() const;

  // Optics of the on-screen view (millimetres, f-stops, engine units for focus); every setter
  // but the focus plane's is spread to the captures. Their angle is never touched here.
  float getFocalLength() const;
  void setFocalLength(float focal_length);
  float getFocusAperture() const;
  void setFocusAperture(float aperture);
  float getFocusDistance() const;
  void setFocusDistance(float distance);
  // Manual focus, or no depth of field at all.
  void enableManualFocus(bool enable);
  void enableFocusPlane(bool enable);
  // Returns the new sensor's width / height.
  float setFilmbackSettings(float sensor_width, float sensor_height);
  // An unknown preset name leaves the settings as they are.
  void setPresetFilmbackSettings(const std::string& preset_name);
  void setPresetLensSettings(const std::string& preset_name);
  // Reports; a current setting equal to a preset is named after it.
  std::string getFilmbackSettings() const;
  std::vector<std::string> getPresetFilmbackSettings() const;
  std::string getLensSettings() const;
  std::vector<std::string> getPresetLensSettings() const;
  std::string getCurrentFieldOfView() const;

  engine::UCineCameraComponent* getCameraComponent() const { return camera_; }
  const CameraSettings& getCameraSettings() const { return settings_; }
  const GlobalNedTransform* getNedTransform() const { return ned_transform_; }
  float getGimbalStrength() const { return gimbal_strength_; }
  const engine::FRotator& getGimbalTarget() const { return gimbal_target_; }
  // The rotation the gimbal turns the camera towards on its tick.
  void setGimbalTarget(const engine::FRotator& target) { gimbal_target_ = target; }
  // Index = image kind + 1; entry 0 is the on-screen view's. Null until settings made one.
  engine::UMaterialInstanceDynamic* noiseMaterialOf(int type) const;
  engine::UMaterialInstanceDynamic* distortionMaterialOf(int type) const;

 private:
  // The steps of applyCameraSettings.
  void applyGimbalSettings(const GimbalSettings& gimbal);
  void applyViewSettings(const CaptureSettings& capture, const NoiseSettings& noise);
  void applyCaptureSettings(int type, const CaptureSettings& capture, const NoiseSettings& noise);
  static void applyCameraDetails(engine::FPostProcessSettings& post_process,
                                 const CaptureSettings& capture);
  void applyDistortionMaterial(int type, engine::UObject* outer,
                               engine::FPostProcessSettings& post_process);
  void applyNoiseSettings(int type, engine::UObject* outer,
                          engine::FPostProcessSettings& post_process, const NoiseSettings& noise);
  static void removeBlendables(std::vector<engine::UMaterialInstanceDynamic*>& materials,
                               engine::UCineCameraComponent* camera,
                               const std::vector<engine::USceneCaptureComponent2D*>& captures);

  engine::UCineCameraComponent* camera_ = nullptr;
  std::vector<engine::USceneCaptureComponent2D*> captures_;
  std::vector<engine::UTextureRenderTarget2D*> render_targets_;
  std::vector<UDetectionComponent*> detections_;
  std::vector<engine::UMaterialInstanceDynamic*> noise_materials_;
  std::vector<engine::UMaterialInstanceDynamic*> distortion_materials_;
  engine::UMaterial* noise_material_static_ = nullptr;
  engine::UMaterial* distortion_material_static_ = nullptr;
  engine::UMaterialParameterCollection* distortion_param_collection_ = nullptr;
  engine::UMaterialParameterCollectionInstance* distortion_param_instance_ = nullptr;

  std::array<bool, kImageTypeCount> type_enabled_{};
  engine::FRotator gimbal_target_;
  float gimbal_strength_ = 0.0F;

  CameraSettings settings_;
  const GlobalNedTransform* ned_transform_ = nullptr;
};

}  // namespace qalt
