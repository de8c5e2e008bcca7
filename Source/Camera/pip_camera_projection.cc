// A camera's pose in NED and its projection matrices.

#include <cmath>
#include <limits>

#include "Source/Camera/pip_camera.h"
#include "Source/global_ned_transform.h"
#include "Source/ned_helpers.h"
#include "engine/render/cine_camera_component.h"
#include "engine/render/render_constants.h"
#include "engine/render/scene_capture_component.h"

namespace qalt {
namespace {

constexpr float kPi = 3.14159265358979323846F;
// The engine's largest world extent / 8: the depth scale of an orthographic projection.
constexpr float kOrthoDepthRange = 262144.0F;

using Matrix = std::array<std::array<float, 4>, 4>;

CameraProjection allNaN() {
  CameraProjection projection;
  for (auto& row : projection.matrix) row.fill(std::numeric_limits<float>::quiet_NaN());
  return projection;
}

}  // namespace

// Location and rotation both come from the root component; a camera without a root is treated as
// standing at the engine's origin, unrotated.
Pose3D APIPCamera::getPoseInWorld() const {
  if (ned_transform_ == nullptr)
    return nanPose();
  const engine::USceneComponent* root = GetRootComponent();
  const engine::FTransform transform =
      root != nullptr ? root->GetComponentTransform() : engine::FTransform::Identity();
  return ned_transform_->toLocalNed(transform.Translation, transform.Rotation);
}

CameraInfo APIPCamera::getCameraInfo() {
  CameraInfo info;
  if (ned_transform_ == nullptr) {
    info.pose = nanPose();
  } else {
    const engine::USceneComponent* root = GetRootComponent();
    const engine::FVector location =
        root != nullptr ? root->GetComponentLocation() : engine::FVector();
    // The location is the root's, but the rotation is taken from the actor as a rotator and turned
    // into a quaternion, unlike in getPoseInWorld.
    info.pose = ned_transform_->toLocalNed(location, GetActorRotation().Quaternion());
  }
  info.fov = camera_ != nullptr ? camera_->GetFieldOfView() : 0.0F;
  info.proj_mat = projectionMatrixOf(ImageType::Scene);
  return info;
}

CameraProjection APIPCamera::projectionMatrixOf(ImageType type) {
  // Must come before the target is read: a disabled kind's capture has no render target, and the
  // size below comes from that target.
  setImageTypeEnabled(type, true);
  const engine::USceneCaptureComponent2D* capture = captureComponentOf(type, false);
  if (capture == nullptr || capture->TextureTarget == nullptr)
    return allNaN();
  const int width = static_cast<int>(capture->TextureTarget->GetSurfaceWidth());
  const int height = static_cast<int>(capture->TextureTarget->GetSurfaceHeight());
  // The angle spans the longer side of the image, and the shorter side's scale grows by the aspect
  // ratio. A 256 by 144 target gives a = 1 and b = 1.778; 144 by 256 swaps the two.
  float a = 1.0F;
  float b = 1.0F;
  if (width < height)
    a = static_cast<float>(height) / static_cast<float>(width);
  else
    b = static_cast<float>(width) / static_cast<float>(height);

  // The engine's projection (row vectors) ...
  Matrix p{};
  if (capture->ProjectionType == engine::ECameraProjectionMode::Perspective) {
    // Half the angle in radians: 90 degrees gives h = 1. With the rows below, depth comes out as
    // near plane / distance, so it is 1 at the near plane and falls towards 0 far away.
    const float h = std::tan(capture->FOVAngle * kPi / 180.0F / 2.0F);
    p[0] = {a / h, 0, 0, 0};
    p[1] = {0, b / h, 0, 0};
    p[2] = {0, 0, 0, 1};
    p[3] = {0, 0, engine::kNearClippingPlane, 0};
  } else {
    // An ortho width of 10 on a 200 by 100 target gives hw = 5, b = 2 and hh = 2.5, so the scales
    // are 0.2 and 0.4. A zero extent uses scale 1 instead of dividing by zero. Depth runs from 1
    // at the camera to 0 at kOrthoDepthRange.
    const float hw = capture->OrthoWidth / 2.0F;
    const float hh = hw * a / b;
    const float z = 1.0F / kOrthoDepthRange;
    p[0] = {hw != 0.0F ? 1.0F / hw : 1.0F, 0, 0, 0};
    p[1] = {0, hh != 0.0F ? 1.0F / hh : 1.0F, 0, 0};
    p[2] = {0, 0, -z, 0};
    p[3] = {0, 0, 1, 1};
  }
  // ... after the change from the engine's axes to the view's, then transposed.
  const Matrix c = {{{0, 0, -1, 0}, {1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}}};
  CameraProjection projection;
  // Computes c * p and stores element [j][i] at [i][j]. For a perspective capture the rows become
  // (0, a/h, 0, 0), (0, 0, -b/h, 0), (0, 0, 0, near) and (-1, 0, 0, 0), to be applied to column
  // vectors.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float r_ji = 0.0F;
      for (int k = 0; k < 4; ++k) r_ji += c[j][k] * p[k][i];
      projection.matrix[i][j] = r_ji;
    }
  }
  return projection;
}

// Writes the components only. settings_ keeps its old angle, and applying settings that carry an
// angle replaces the one set here.
void APIPCamera::setCameraFov(float fov_degrees) {
  for (engine::USceneCaptureComponent2D* capture : captures_) {
    if (capture != nullptr)
      capture->FOVAngle = fov_degrees;
  }
  if (camera_ != nullptr)
    camera_->SetFieldOfView(fov_degrees);
}

}  // namespace qalt
