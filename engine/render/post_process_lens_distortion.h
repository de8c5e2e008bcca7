#pragma once

#include <Eigen/Core>

#include "engine/render/render_constants.h"

namespace engine {

class FRHITexture2D;
class WorkerPool;

// Radial-tangential lens distortion by the coefficients "K1", "K2", "K3", "P1", "P2" of a
// lens-distortion material. A point that the undistorted image shows at normalised coordinates
// (x, y) (pixels from the image centre divided by the focal length in pixels; y down) appears at
//   x_d = x (1 + K1 r² + K2 r⁴ + K3 r⁶) + 2 P1 x y + P2 (r² + 2 x²)
//   y_d = y (1 + K1 r² + K2 r⁴ + K3 r⁶) + P1 (r² + 2 y²) + 2 P2 x y,   r² = x² + y².
struct FLensDistortion {
  float K1 = 0.0F, K2 = 0.0F, K3 = 0.0F, P1 = 0.0F, P2 = 0.0F;

  bool Any() const { return K1 != 0.0F || K2 != 0.0F || K3 != 0.0F || P1 != 0.0F || P2 != 0.0F; }
  // Where the model moves an undistorted point (normalised coordinates).
  Eigen::Vector2d Distort(const Eigen::Vector2d& undistorted) const;
};

// Remaps `image` (a `kind` image) so that it shows the scene through the distortion: each
// pixel takes the undistorted image at the point the model moves onto the pixel's centre (a
// colour image blends the four nearest pixels, a data image takes the nearest). Where no such
// point lies in the image, or the model folds over there, the pixel is black.
// `focal_length_px` normalises the coordinates. Render thread.
void ApplyLensDistortion(const FLensDistortion& distortion, double focal_length_px,
                         ESceneCaptureKind kind, FRHITexture2D& image, WorkerPool* pool);

}  // namespace engine
