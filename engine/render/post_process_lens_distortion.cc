#include "engine/render/post_process_lens_distortion.h"

#include <cmath>
#include <optional>

#include <Eigen/LU>

#include "engine/render/post_process_image_internal.h"

namespace engine {
namespace {

using post_process_internal::Rgb;
using post_process_internal::RgbImage;
using post_process_internal::Store;

// Newton's method settles in a handful of steps wherever the model is one-to-one; a point that
// needs more has no undistorted source.
constexpr int kMaxNewtonSteps = 30;
// Normalised units: far below a pixel at any focal length the renderer uses.
constexpr double kTolerance = 1e-9;

// The model and its Jacobian at one point.
struct Evaluation {
  Eigen::Vector2d distorted;
  Eigen::Matrix2d jacobian;
};

Evaluation Evaluate(const FLensDistortion& d, const Eigen::Vector2d& p) {
  const double x = p.x(), y = p.y();
  const double r2 = x * x + y * y;
  const double radial = 1.0 + r2 * (d.K1 + r2 * (d.K2 + r2 * d.K3));
  const double radial_dr2 = d.K1 + r2 * (2.0 * d.K2 + 3.0 * r2 * d.K3);
  Evaluation e;
  e.distorted = d.Distort(p);
  e.jacobian << radial + 2.0 * x * x * radial_dr2 + 2.0 * d.P1 * y + 6.0 * d.P2 * x,
      2.0 * x * y * radial_dr2 + 2.0 * d.P1 * x + 2.0 * d.P2 * y,
      2.0 * x * y * radial_dr2 + 2.0 * d.P1 * x + 2.0 * d.P2 * y,
      radial + 2.0 * y * y * radial_dr2 + 6.0 * d.P1 * y + 2.0 * d.P2 * x;
  return e;
}

// The undistorted point the model moves onto `target`, starting from the target itself; none
// where the search fails or ends on the far side of a fold (the model turned inside out).
std::optional<Eigen::Vector2d> Undistort(const FLensDistortion& d, const Eigen::Vector2d& target) {
  Eigen::Vector2d p = target;
  for (int step = 0; step < kMaxNewtonSteps; ++step) {
    const Evaluation e = Evaluate(d, p);
    const Eigen::Vector2d residual = e.distorted - target;
    const double det = e.jacobian.determinant();
    if (residual.squaredNorm() < kTolerance * kTolerance)
      return det > 0.0 ? std::optional<Eigen::Vector2d>(p) : std::nullopt;
    if (!(std::fabs(det) > 1e-12))
      return std::nullopt;
    p -= e.jacobian.inverse() * residual;
    if (!p.allFinite())
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Eigen::Vector2d FLensDistortion::Distort(const Eigen::Vector2d& p) const {
  const double x = p.x(), y = p.y();
  const double r2 = x * x + y * y;
  const double radial = 1.0 + r2 * (K1 + r2 * (K2 + r2 * K3));
  return {x * radial + 2.0 * P1 * x * y + P2 * (r2 + 2.0 * x * x),
          y * radial + P1 * (r2 + 2.0 * y * y) + 2.0 * P2 * x * y};
}

void ApplyLensDistortion(const FLensDistortion& distortion, double focal_length_px,
                         ESceneCaptureKind kind, FRHITexture2D& image, WorkerPool* pool) {
  const int32_t width = image.GetSizeXY().X, height = image.GetSizeXY().Y;
  if (width <= 0 || height <= 0 || !distortion.Any() || !(focal_length_px > 0.0))
    return;
  const RgbImage source(image);
  const bool smooth = post_process_internal::SamplesSmoothly(kind);
  const double cx = 0.5 * width, cy = 0.5 * height;
  // Taken once, before the workers: the first write takes the memory.
  FFloat16Color* pixels = image.Pixels();
  post_process_internal::ForRows(pool, height, [&](int32_t first, int32_t end) {
    for (int32_t v = first; v < end; ++v) {
      FFloat16Color* row = pixels + static_cast<std::size_t>(v) * width;
      for (int32_t u = 0; u < width; ++u) {
        const Eigen::Vector2d target((u + 0.5 - cx) / focal_length_px,
                                     (v + 0.5 - cy) / focal_length_px);
        Rgb colour;  // black where nothing is seen
        if (const std::optional<Eigen::Vector2d> p = Undistort(distortion, target)) {
          const double x = cx + p->x() * focal_length_px, y = cy + p->y() * focal_length_px;
          if (x >= 0.0 && x < width && y >= 0.0 && y < height)
            colour = smooth ? source.Bilinear(x, y) : source.Nearest(x, y);
        }
        Store(row[u], colour);
      }
    }
  });
}

}  // namespace engine
