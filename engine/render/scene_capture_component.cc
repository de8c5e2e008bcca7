#include "engine/render/scene_capture_component.h"

#include "engine/framework/world.h"
#include "engine/render/scene_renderer.h"

namespace engine {

QALT_IMPLEMENT_CLASS(USceneCaptureComponent2D, "SceneCaptureComponent2D", "Engine", [](UClass& c) {
  c.AddProperty(MakeProperty("CaptureKind", &USceneCaptureComponent2D::CaptureKind));
  c.AddProperty(MakeProperty("ProjectionType", &USceneCaptureComponent2D::ProjectionType));
  c.AddProperty(MakeProperty("FOVAngle", &USceneCaptureComponent2D::FOVAngle));
  c.AddProperty(MakeProperty("OrthoWidth", &USceneCaptureComponent2D::OrthoWidth));
  c.AddProperty(MakeProperty("bCaptureEveryFrame", &USceneCaptureComponent2D::bCaptureEveryFrame));
  c.AddProperty(MakeProperty("bCaptureOnMovement", &USceneCaptureComponent2D::bCaptureOnMovement));
})

USceneCaptureComponent2D::USceneCaptureComponent2D()
    : history_(std::make_shared<FCaptureHistory>()) {}

USceneCaptureComponent2D::~USceneCaptureComponent2D() = default;

void USceneCaptureComponent2D::OnRegister() {
  USceneComponent::OnRegister();
  if (UWorld* world = GetWorld())
    world->AddSceneCapture(this, &world_place_);
}

void USceneCaptureComponent2D::OnUnregister() {
  if (UWorld* world = GetWorld())
    world->RemoveSceneCapture(this, world_place_);
  USceneComponent::OnUnregister();
}

bool USceneCaptureComponent2D::TakeCaptureRequest() {
  bool capture = deferred_;
  if (!capture && IsActive() && IsVisible() && !bHiddenInGame) {
    const FTransform& now = GetComponentTransform();
    const bool moved = !captured_once_ || !now.Equals(last_capture_transform_, 0.0F);
    capture = bCaptureEveryFrame || (bCaptureOnMovement && moved);
  }
  if (!capture)
    return false;
  deferred_ = false;
  captured_once_ = true;
  last_capture_transform_ = GetComponentTransform();
  return true;
}

}  // namespace engine
