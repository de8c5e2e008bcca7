/*
 * Answers on request which filtered objects one scene capture sees. Play start binds the component
 * to the capture it is attached to and resets the filter; after that the filter and radius may
 * change at any time between gatherings. A gathering packs them with the current target's size
 * into a view, passes it to the free function of the same name and replaces the cached list with
 * the result.
 */
#include "Source/Camera/detection_component.h"

#include <cstdio>
#include <cstdlib>

#include "Source/Camera/detection_gathering.h"
#include "Source/Camera/object_filter.h"
#include "engine/assets/data_assets.h"
#include "engine/assets/static_mesh.h"
#include "engine/framework/actor.h"
#include "engine/render/render_target.h"
#include "engine/render/scene_capture_component.h"

namespace qalt {

QALT_IMPLEMENT_CLASS(UDetectionComponent, "DetectionComponent", "Vonrel", [](engine::UClass& c) {
  using engine::EPropertyAccess;
  using engine::PropertySpecifier;
  using C = UDetectionComponent;
  c.AddProperty(engine::MakeProperty("texture_target_", &C::texture_target_,
                                     EPropertyAccess::Public, PropertySpecifier::None));
  c.AddProperty(engine::MakeProperty("object_filter_", &C::object_filter_, EPropertyAccess::Private,
                                     PropertySpecifier::None));
  c.AddProperty(engine::MakeProperty("max_distance_to_camera_", &C::max_distance_to_camera_,
                                     EPropertyAccess::Private, PropertySpecifier::EditAnywhere));
  c.AddProperty(engine::MakeProperty("scene_capture_component_2D_", &C::scene_capture_component_2D_,
                                     EPropertyAccess::Private, PropertySpecifier::None));
  c.AddProperty(engine::MakeProperty("cached_detections_", &C::cached_detections_,
                                     EPropertyAccess::Private, PropertySpecifier::None));
})

UDetectionComponent::UDetectionComponent() {
  // Detections are gathered when asked for: nothing here ticks, and each frame's tick need not
  // look at a camera's ten of them.
  bCanEverTick = false;
  bTickEnabled = false;
}

void UDetectionComponent::BeginPlay() {
  engine::USceneComponent::BeginPlay();
  // The parent is read once and kept, so the attachment has to be made before play begins.
  scene_capture_component_2D_ = engine::Cast<engine::USceneCaptureComponent2D>(GetAttachParent());
  if (scene_capture_component_2D_ == nullptr) {
    std::fprintf(stderr, "Fatal: detection component %s does not hang on a scene capture\n",
                 GetPathName().c_str());
    std::abort();
  }
  // Patterns added before play starts are dropped here.
  object_filter_ = FObjectFilter();
}

void UDetectionComponent::addMeshNameFilter(const std::string& pattern) {
  qalt::addMeshNameFilter(object_filter_, pattern);
}

void UDetectionComponent::clearMeshNameFilters() {
  // Swapping with an empty temporary also gives the list's memory back, which clear() need not do.
  // The other filter fields stay as they are.
  std::vector<std::string>().swap(object_filter_.wildcard_mesh_names_);
}

// The reference stays good as long as the component lives, but the next call changes what it
// shows; copy the list to keep a result.
const std::vector<FDetectionInfo>& UDetectionComponent::gatherDetections() {
  DetectionView view;
  view.detector = this;
  view.capture = scene_capture_component_2D_;
  if (texture_target_ != nullptr) {
    view.width = texture_target_->SizeX;
    view.height = texture_target_->SizeY;
  }
  view.filter = &object_filter_;
  view.max_distance = max_distance_to_camera_;
  // Without a target the old list gives way to an empty one, so a disabled kind does not go on
  // reporting earlier finds. The random stream runs on from pass to pass and is not reseeded.
  cached_detections_ = texture_target_ != nullptr ? qalt::gatherDetections(view, random_)
                                                  : std::vector<FDetectionInfo>();
  return cached_detections_;
}

}  // namespace qalt
