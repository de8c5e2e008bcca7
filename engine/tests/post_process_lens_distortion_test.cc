#include "engine/render/post_process_lens_distortion.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "engine/core/worker_pool.h"
#include "engine/render/render_target.h"

namespace engine {
namespace {

using K = ESceneCaptureKind;

constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 144;
// 90° across the width.
constexpr double kFocalPx = 128.0;

// Each pixel holds its own column and row (exact in halves), so a remapped image tells where
// each of its pixels came from.
FRHITexture2D Coordinates() {
  FRHITexture2D texture;
  texture.Resize(kWidth, kHeight, FLinearColor(0, 0, 0, 1));
  for (int32_t v = 0; v < kHeight; ++v) {
    for (int32_t u = 0; u < kWidth; ++u)
      texture.Pixels()[v * kWidth + u] = FFloat16Color(u, v, 7, 1);
  }
  return texture;
}

const FFloat16Color& At(const FRHITexture2D& t, int32_t u, int32_t v) {
  return t.Pixels()[static_cast<std::size_t>(v) * kWidth + u];
}

// The model written out on its own: where a point seen undistorted at pixel (x, y) appears.
void Forward(const FLensDistortion& d, double x, double y, double* xd, double* yd) {
  const double nx = (x - kWidth / 2.0) / kFocalPx, ny = (y - kHeight / 2.0) / kFocalPx;
  const double r2 = nx * nx + ny * ny;
  const double radial = 1 + d.K1 * r2 + d.K2 * r2 * r2 + d.K3 * r2 * r2 * r2;
  const double dx = nx * radial + 2 * d.P1 * nx * ny + d.P2 * (r2 + 2 * nx * nx);
  const double dy = ny * radial + d.P1 * (r2 + 2 * ny * ny) + 2 * d.P2 * nx * ny;
  *xd = kWidth / 2.0 + dx * kFocalPx;
  *yd = kHeight / 2.0 + dy * kFocalPx;
}

FLensDistortion Lens(float k1, float k2, float k3, float p1, float p2) {
  FLensDistortion d;
  d.K1 = k1;
  d.K2 = k2;
  d.K3 = k3;
  d.P1 = p1;
  d.P2 = p2;
  return d;
}

// A point of the undistorted image appears where the formula sends it: the output pixel there
// shows that point (to the pixel, as a data image takes the nearest pixel).
TEST(LensDistortion, EveryPointMovesByTheFormula) {
  struct Case {
    const char* name;
    FLensDistortion lens;
    double moves_px;  // the largest move among the points checked is at least this
  };
  const Case cases[] = {
      {"K1 0.2", Lens(0.2F, 0, 0, 0, 0), 10},
      {"K1 2", Lens(2.0F, 0, 0, 0, 0), 30},
      {"K1 -0.1", Lens(-0.1F, 0, 0, 0, 0), 5},
      {"K2 0.1", Lens(0, 0.1F, 0, 0, 0), 5},
      {"K3 0.1", Lens(0, 0, 0.1F, 0, 0), 5},
      {"P1 0.02", Lens(0, 0, 0, 0.02F, 0), 2},
      {"P2 -0.02", Lens(0, 0, 0, 0, -0.02F), 2},
      {"all five", Lens(0.1F, 0.02F, 0.01F, 0.005F, -0.005F), 5},
  };
  WorkerPool pool(4);
  for (const Case& c : cases) {
    FRHITexture2D image = Coordinates();
    ApplyLensDistortion(c.lens, kFocalPx, K::Segmentation, image, &pool);
    int checked = 0;
    double largest_move = 0;
    // Points a pixel or two from the border may fall just outside once rounded to pixels.
    for (int32_t v = 2; v < kHeight - 2; v += 11) {
      for (int32_t u = 2; u < kWidth - 2; u += 13) {
        double xd, yd;
        Forward(c.lens, u + 0.5, v + 0.5, &xd, &yd);
        if (xd < 0 || xd >= kWidth || yd < 0 || yd >= kHeight)
          continue;
        const FFloat16Color& seen = At(image, static_cast<int32_t>(xd), static_cast<int32_t>(yd));
        EXPECT_NEAR(seen.R.GetFloat(), u, 1.5) << c.name << " at " << u << ", " << v;
        EXPECT_NEAR(seen.G.GetFloat(), v, 1.5) << c.name << " at " << u << ", " << v;
        largest_move = std::max(largest_move, std::hypot(xd - (u + 0.5), yd - (v + 0.5)));
        ++checked;
      }
    }
    EXPECT_GT(checked, 50) << c.name;
    EXPECT_GE(largest_move, c.moves_px) << c.name;
  }
}

// K1 alone, by the radial formula: the corner of a 90° view (r = 1.142) shows the point at the
// radius r_u with r_u (1 + K1 r_u²) = r, found here by bisection.
TEST(LensDistortion, TheCornerOfAColourImageShowsTheK1Preimage) {
  const float k1 = 0.25F;
  const double cx = kWidth / 2.0, cy = kHeight / 2.0;
  const double xd = (0.5 - cx) / kFocalPx, yd = (0.5 - cy) / kFocalPx;
  const double rd = std::hypot(xd, yd);
  double lo = 0, hi = rd;
  for (int i = 0; i < 100; ++i) {
    const double mid = (lo + hi) / 2;
    (mid * (1 + k1 * mid * mid) < rd ? lo : hi) = mid;
  }
  const double scale = lo / rd;
  const double expected_x = cx + xd * scale * kFocalPx, expected_y = cy + yd * scale * kFocalPx;
  // A smooth ramp: the colour image blends, so it reads back the exact point.
  FRHITexture2D image;
  image.Resize(kWidth, kHeight, FLinearColor(0, 0, 0, 1));
  for (int32_t v = 0; v < kHeight; ++v) {
    for (int32_t u = 0; u < kWidth; ++u)
      image.Pixels()[v * kWidth + u] = FFloat16Color((u + 0.5F) / 512, (v + 0.5F) / 512, 0, 1);
  }
  ApplyLensDistortion(Lens(k1, 0, 0, 0, 0), kFocalPx, K::Scene, image, nullptr);
  EXPECT_NEAR(At(image, 0, 0).R.GetFloat() * 512, expected_x, 0.3);
  EXPECT_NEAR(At(image, 0, 0).G.GetFloat() * 512, expected_y, 0.3);
  EXPECT_GT(expected_x, 20.0) << "the corner's content came from well inside";
}

TEST(LensDistortion, WhereTheLensFoldsOverNothingIsSeen) {
  // r (1 - 0.5 r²) never exceeds 0.544: beyond that radius no point of the scene appears.
  FRHITexture2D image = Coordinates();
  ApplyLensDistortion(Lens(-0.5F, 0, 0, 0, 0), kFocalPx, K::Segmentation, image, nullptr);
  for (auto [u, v] : {std::pair{0, 0}, {255, 0}, {0, 143}, {255, 143}, {255, 72}}) {
    EXPECT_EQ(At(image, u, v).R.GetFloat(), 0.0F) << u << ", " << v;
    EXPECT_EQ(At(image, u, v).B.GetFloat(), 0.0F) << u << ", " << v;
  }
  EXPECT_EQ(At(image, 128, 72).R.GetFloat(), 128.0F) << "the centre stays";
  EXPECT_EQ(At(image, 128, 72).B.GetFloat(), 7.0F);
}

TEST(LensDistortion, NoCoefficientsChangeNothing) {
  EXPECT_FALSE(FLensDistortion().Any());
  FRHITexture2D image = Coordinates();
  ApplyLensDistortion(FLensDistortion(), kFocalPx, K::Scene, image, nullptr);
  EXPECT_EQ(At(image, 0, 0).R.GetFloat(), 0.0F);
  EXPECT_EQ(At(image, 200, 100).R.GetFloat(), 200.0F);
  EXPECT_EQ(At(image, 200, 100).G.GetFloat(), 100.0F);
}

}  // namespace
}  // namespace engine
