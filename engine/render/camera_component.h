#pragma once

#include "engine/core/rotator.h"
#include "engine/core/vector.h"
#include "engine/framework/scene_component.h"
#include "engine/render/camera_projection_mode.h"
#include "engine/render/post_process_settings.h"

namespace engine {

// What a camera shows: its pose, projection and post-processing at one moment.
struct FMinimalViewInfo {
  FVector Location;
  FRotator Rotation;
  // Horizontal, degrees.
  float FOV = 90.0F;
  float OrthoWidth = 512.0F;
  float AspectRatio = 1.777778F;
  ECameraProjectionMode::Type ProjectionMode = ECameraProjectionMode::Perspective;
  FPostProcessSettings PostProcessSettings;
  float PostProcessBlendWeight = 0.0F;
};

// A viewpoint a player can look through. Its on-screen view is not drawn headless; what it
// would show is reported by GetCameraView. Game thread only.
class UCameraComponent : public USceneComponent {
  QALT_DECLARE_CLASS(UCameraComponent, USceneComponent)

 public:
  // Horizontal, degrees.
  float FieldOfView = 90.0F;
  // Engine units across the view.
  float OrthoWidth = 512.0F;
  float AspectRatio = 1.777778F;
  ECameraProjectionMode::Type ProjectionMode = ECameraProjectionMode::Perspective;
  FPostProcessSettings PostProcessSettings;
  float PostProcessBlendWeight = 1.0F;

  virtual void SetFieldOfView(float fov_degrees) { FieldOfView = fov_degrees; }
  // The field of view the camera shows now (a lens may derive it).
  virtual float GetFieldOfView() const { return FieldOfView; }
  void SetOrthoWidth(float width) { OrthoWidth = width; }
  void SetProjectionMode(ECameraProjectionMode::Type mode) { ProjectionMode = mode; }
  void SetAspectRatio(float ratio) { AspectRatio = ratio; }

  // The view from the component's world pose with its projection and post-process settings.
  virtual void GetCameraView(float delta_time, FMinimalViewInfo& view);
};

}  // namespace engine
