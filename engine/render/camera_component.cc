/*
 * Reflects four camera properties by name and fills a view from the component's current pose,
 * projection and post-process settings.
 */
#include "engine/render/camera_component.h"

namespace engine {

QALT_IMPLEMENT_CLASS(UCameraComponent, "CameraComponent", "Engine", [](UClass& c) {
  c.AddProperty(MakeProperty("FieldOfView", &UCameraComponent::FieldOfView));
  c.AddProperty(MakeProperty("OrthoWidth", &UCameraComponent::OrthoWidth));
  c.AddProperty(MakeProperty("AspectRatio", &UCameraComponent::AspectRatio));
  c.AddProperty(MakeProperty("ProjectionMode", &UCameraComponent::ProjectionMode));
})

void UCameraComponent::GetCameraView(float /*delta_time*/, FMinimalViewInfo& view) {
  view.Location = GetComponentLocation();
  view.Rotation = GetComponentRotation();
  // Goes through the virtual getter so that a subclass deriving its field of view is honoured;
  // reading the FieldOfView member directly would bypass the override.
  view.FOV = GetFieldOfView();
  view.OrthoWidth = OrthoWidth;
  view.AspectRatio = AspectRatio;
  view.ProjectionMode = ProjectionMode;
  view.PostProcessSettings = PostProcessSettings;
  view.PostProcessBlendWeight = PostProcessBlendWeight;
}

}  // namespace engine
