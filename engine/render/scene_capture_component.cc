/*
 * Decides when a capture component draws and keeps the world told which captures might.
 * Registering lists it in the world, Wake and Rest move it in and out of the world's list of
 * captures that may draw, and the frame's draw asks those through TakeCaptureRequest. The world is
 * given a pointer to the component's place in each list, and gets that place back when the
 * component leaves.
 */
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
  if (UWorld* world = GetWorld()) {
    listed_in_ = world;
    world->AddSceneCapture(this, &world_place_);
    // A request made before registration had no world to wake in, so it is picked up here.
    if (IsActive() || deferred_)
      Wake();
  }
}

void USceneCaptureComponent2D::OnUnregister() {
  if (listed_in_ != nullptr) {
    // Rest needs listed_in_, so it runs before the pointer is cleared.
    Rest();
    listed_in_->RemoveSceneCapture(this, world_place_);
    listed_in_ = nullptr;
  }
  USceneComponent::OnUnregister();
}

void USceneCaptureComponent2D::OnActivated(bool reset) {
  USceneComponent::OnActivated(reset);
  Wake();
}

void USceneCaptureComponent2D::CaptureSceneDeferred() {
  deferred_ = true;
  Wake();
}

void USceneCaptureComponent2D::Wake() {
  if (listed_in_ != nullptr && awake_place_ == kNotAwake)
    listed_in_->WakeSceneCapture(this, &awake_place_);
}

void USceneCaptureComponent2D::Rest() {
  if (listed_in_ != nullptr && awake_place_ != kNotAwake)
    listed_in_->RestSceneCapture(this, awake_place_);
  awake_place_ = kNotAwake;
}

bool USceneCaptureComponent2D::TakeCaptureRequest() {
  // A deferred request draws even while the component is inactive or hidden.
  bool capture = deferred_;
  if (!capture && IsActive() && IsVisible() && !bHiddenInGame) {
    // The pose is worked out only for a capture that draws on movement.
    capture = bCaptureEveryFrame ||
              (bCaptureOnMovement &&
               (!captured_once_ || !GetComponentTransform().Equals(last_capture_transform_, 0.0F)));
  }
  if (!capture) {
    // An active but hidden capture stays awake, since showing it again does not call Wake here.
    if (!IsActive())
      Rest();
    return false;
  }
  deferred_ = false;
  captured_once_ = true;
  last_capture_transform_ = GetComponentTransform();
  return true;
}

}  // namespace engine
