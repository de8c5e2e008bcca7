/*
 * Sets up a detection component and binds it to the scene capture it is attached to when play
 * begins.
 */
#include "Source/detection_component.h"

#include <cstdio>
#include <cstdlib>

#include "engine/render/render_target.h"
#include "engine/render/scene_capture_component.h"

namespace qalt {

QALT_IMPLEMENT_CLASS(UDetectionComponent, "DetectionComponent", "Vonrel", [](engine::UClass& c) {
  c.AddProperty(engine::MakeProperty("texture_target_", &UDetectionComponent::texture_target_));
})

UDetectionComponent::UDetectionComponent() {
  // Ticking is possible but starts switched off, so something has to enable it first.
  bCanEverTick = true;
  bTickEnabled = false;
}

void UDetectionComponent::BeginPlay() {
  engine::USceneComponent::BeginPlay();
  scene_capture_component_2D_ = engine::Cast<engine::USceneCaptureComponent2D>(GetAttachParent());
  // The cast yields null for a missing parent too.
  if (scene_capture_component_2D_ == nullptr) {
    std::fprintf(stderr, "Fatal: detection component %s does not hang on a scene capture\n",
                 GetPathName().c_str());
    std::abort();
  }
  // Discards filter settings made before play began.
  object_filter_ = FObjectFilter();
}

}  // namespace qalt
