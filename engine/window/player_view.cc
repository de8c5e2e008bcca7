/*
 * Works out what a player sees and where world points land in that picture. The view comes from a
 * camera on the player's view target, or from the target's own pose, and is copied onto a scene
 * capture for rendering. Projection goes the other way with a finished render view: into the
 * view's frame, cut at the near plane, then to pixels.
 */
#include "engine/window/player_view.h"

#include <Eigen/Geometry>

#include "engine/collision/eigen_conversions.h"
#include "engine/framework/actor.h"
#include "engine/framework/player_controller.h"
#include "engine/render/render_constants.h"
#include "engine/render/scene_capture_component.h"

namespace engine {

bool GetPlayerView(const APlayerController* player, FPlayerView& view) {
  AActor* target = player != nullptr ? player->GetViewTarget() : nullptr;
  if (target == nullptr)
    return false;
  UCameraComponent* camera = nullptr;
  for (UCameraComponent* candidate : target->GetComponentsOfClass<UCameraComponent>()) {
    // Remembers the first camera as a fallback; the first active one replaces it and ends the
    // search.
    if (camera == nullptr)
      camera = candidate;
    if (candidate->IsActive()) {
      camera = candidate;
      break;
    }
  }
  if (camera != nullptr) {
    camera->GetCameraView(0.0F, view.info);
    view.rotation = camera->GetComponentQuat();
    return true;
  }
  // Without a camera, default settings are used from the actor's position and rotation.
  view.info = FMinimalViewInfo();
  view.info.Location = target->GetActorLocation();
  view.rotation = target->GetActorQuat();
  view.info.Rotation = view.rotation.Rotator();
  return true;
}

void ConfigureCaptureForView(const FPlayerView& view, USceneCaptureComponent2D& capture) {
  capture.CaptureKind = ESceneCaptureKind::Scene;
  capture.SetWorldLocationAndRotation(view.info.Location, view.rotation);
  capture.ProjectionType = view.info.ProjectionMode;
  capture.FOVAngle = view.info.FOV;
  capture.OrthoWidth = view.info.OrthoWidth;
  capture.PostProcessSettings = view.info.PostProcessSettings;
}

namespace {

// A point in the view's frame: forward, right, up (engine units).
Eigen::Vector3d ToViewFrame(const FRenderView& view, const FVector& point) {
  // The conjugate equals the inverse just for a unit quaternion, hence the normalizing.
  return view.rotation.normalized().conjugate() * (collision::ToEigen(point) - view.location);
}

FVector2D ToPixel(const FRenderView& view, const Eigen::Vector3d& p) {
  // Perspective divides by depth, so p.x() must be positive, which the cut in ProjectSegment
  // ensures. Up is positive in the view but rows count downwards, hence the minus. With width 800,
  // f 400 and y/x 0.5, the column is 400 + 200 = 600.
  const double f = view.FocalLength();
  const double y = view.orthographic ? p.y() : p.y() / p.x();
  const double z = view.orthographic ? p.z() : p.z() / p.x();
  return {static_cast<float>(0.5 * view.width + f * y),
          static_cast<float>(0.5 * view.height - f * z)};
}

}  // namespace

bool ProjectSegment(const FRenderView& view, const FVector& a, const FVector& b, FVector2D& pixel_a,
                    FVector2D& pixel_b) {
  Eigen::Vector3d pa = ToViewFrame(view, a);
  Eigen::Vector3d pb = ToViewFrame(view, b);
  const double near = kNearClippingPlane;
  // Orthographic views skip the cut, having no division by depth. Example with near 10: ends at
  // depths -10 and 30 give the factor (30 - 10) / 40 = 0.5, which moves the first end to depth 10.
  // On false the output pixels are left untouched.
  if (!view.orthographic) {
    if (pa.x() < near && pb.x() < near)
      return false;
    // Cut at the near plane: perspective division behind it would flip the point.
    if (pa.x() < near)
      pa = pb + (pa - pb) * ((pb.x() - near) / (pb.x() - pa.x()));
    else if (pb.x() < near)
      pb = pa + (pb - pa) * ((pa.x() - near) / (pa.x() - pb.x()));
  }
  pixel_a = ToPixel(view, pa);
  pixel_b = ToPixel(view, pb);
  return true;
}

}  // namespace engine
