#pragma once

#include <random>
#include <string>
#include <vector>

#include "Source/Camera/detection_types.h"
#include "engine/framework/scene_component.h"

namespace engine {
class USceneCaptureComponent2D;
class UTextureRenderTarget2D;
}  // namespace engine

namespace qalt {

// Finds the filtered objects a camera's capture sees. It hangs on one image kind's scene
// capture of a camera, which hands it the kind's render target while the kind is enabled and
// takes it back when it is disabled. Game thread only.
class UDetectionComponent : public engine::USceneComponent {
  QALT_DECLARE_CLASS(UDetectionComponent, engine::USceneComponent)

 public:
  UDetectionComponent();

  // The image kind's target while enabled; no target, no detections.
  engine::UTextureRenderTarget2D* texture_target_ = nullptr;

  // Takes the capture it hangs on and starts with an empty filter. Hanging on anything but a
  // scene capture is a wiring fault of the camera and stops the program.
  void BeginPlay() override;

  engine::USceneCaptureComponent2D* getSceneCapture() const { return scene_capture_component_2D_; }

  // A mesh-name pattern joins the filter unless an equal one (letter case ignored) is there.
  void addMeshNameFilter(const std::string& pattern);
  void clearMeshNameFilters();
  // Centimetres from this component to an actor's root.
  void setMaxDistanceToCamera(float radius) { max_distance_to_camera_ = radius; }
  // The filtered actors within the radius that the capture's image shows and a line of sight
  // reaches; kept until the next gathering. Without a target, none.
  const std::vector<FDetectionInfo>& gatherDetections();

 private:
  FObjectFilter object_filter_;
  // Centimetres.
  float max_distance_to_camera_ = 20000.0F;
  engine::USceneCaptureComponent2D* scene_capture_component_2D_ = nullptr;
  std::vector<FDetectionInfo> cached_detections_;
  // The random points that look for a partly hidden actor come from this fixed-seed stream, so
  // the same scene gives the same detections.
  std::mt19937 random_{0x5eed};
};

}  // namespace qalt
