#pragma once

#include <memory>

#include "engine/framework/scene_component.h"
#include "engine/render/camera_projection_mode.h"
#include "engine/render/post_process_settings.h"
#include "engine/render/render_constants.h"

namespace engine {

class UTextureRenderTarget2D;
class UWorld;
struct FCaptureHistory;

// Recorded: every capture draws its kind's image.
enum ESceneCaptureSource : int {
  SCS_SceneColorHDR = 0,
  SCS_SceneColorHDRNoAlpha,
  SCS_FinalColorLDR,
  SCS_SceneColorSceneDepth,
  SCS_SceneDepth,
  SCS_DeviceDepth,
  SCS_Normal,
  SCS_BaseColor,
  SCS_FinalColorHDR,
};

// An off-screen camera that draws one kind of image (CaptureKind, set by the camera asset)
// into its TextureTarget from its world pose. It draws with a frame that draws the world:
// once after CaptureSceneDeferred, and every such frame while it is active, visible and set
// to capture every frame (or on movement, when it moved since its last capture).
// Game thread only.
class USceneCaptureComponent2D : public USceneComponent {
  QALT_DECLARE_CLASS(USceneCaptureComponent2D, USceneComponent)

 public:
  USceneCaptureComponent2D();
  ~USceneCaptureComponent2D() override;

  ESceneCaptureKind CaptureKind = ESceneCaptureKind::Scene;
  ECameraProjectionMode::Type ProjectionType = ECameraProjectionMode::Perspective;
  // Degrees across the longer image side.
  float FOVAngle = 90.0F;
  // Engine units across the image width.
  float OrthoWidth = 512.0F;
  UTextureRenderTarget2D* TextureTarget = nullptr;
  ESceneCaptureSource CaptureSource = SCS_SceneColorHDR;
  bool bCaptureEveryFrame = true;
  bool bCaptureOnMovement = true;
  bool bAlwaysPersistRenderingState = false;
  FPostProcessSettings PostProcessSettings;
  float PostProcessBlendWeight = 1.0F;

  // Draws with the next frame that draws the world.
  void CaptureSceneDeferred();
  bool IsCaptureDeferred() const { return deferred_; }

  // For the frame's draw: whether this capture draws now. Clears the deferred request and
  // remembers the pose when it does; one neither active nor asked leaves the world's captures
  // that may draw (UWorld::GetAwakeSceneCaptures) until it is activated or asked again.
  bool TakeCaptureRequest();
  // The capture's render-thread state (its previous frame, for optical flow).
  const std::shared_ptr<FCaptureHistory>& History() const { return history_; }

 protected:
  // Listed in the world while registered (see UWorld::GetSceneCaptures).
  void OnRegister() override;
  void OnUnregister() override;
  void OnActivated(bool reset) override;

 private:
  static constexpr std::size_t kNotAwake = ~std::size_t{0};
  // Joins the world's captures that may draw, or leaves them.
  void Wake();
  void Rest();

  UWorld* listed_in_ = nullptr;          // the world that lists it, while registered
  std::size_t world_place_ = 0;          // in the world's list of captures, while registered
  std::size_t awake_place_ = kNotAwake;  // in its list of those that may draw
  bool deferred_ = false;
  bool captured_once_ = false;
  FTransform last_capture_transform_;
  std::shared_ptr<FCaptureHistory> history_;
};

}  // namespace engine
