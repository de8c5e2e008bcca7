#include "engine/render/post_process_depth_of_field.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/worker_pool.h"
#include "engine/render/render_target.h"

namespace engine {
namespace {

// Black on the left half, white on the right, every pixel `depth_m` away.
struct EdgeFrame {
  EdgeFrame(int32_t width, int32_t height, float depth_m) : width(width) {
    image.Resize(width, height, FLinearColor(0, 0, 0, 1));
    for (int32_t v = 0; v < height; ++v) {
      for (int32_t u = width / 2; u < width; ++u)
        image.Pixels()[v * width + u] = FFloat16Color(1, 1, 1, 1);
    }
    depth.Resize(width, height, FLinearColor(depth_m, depth_m, depth_m, 1));
  }
  float At(int32_t u, int32_t v) const { return image.Pixels()[v * width + u].R.GetFloat(); }
  std::vector<uint16_t> Bits() const {
    std::vector<uint16_t> bits;
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * image.GetSizeXY().Y; ++i)
      bits.push_back(image.Pixels()[i].R.Encoded);
    return bits;
  }

  int32_t width;
  FRHITexture2D image, depth;
};

FDepthOfField Lens(float focus_m, float f_number, float sensor_mm) {
  FDepthOfField d;
  d.focus_distance_m = focus_m;
  d.f_number = f_number;
  d.sensor_width_mm = sensor_mm;
  return d;
}

// 64 px at 90°: 32 px focal length, 12 mm on a 24 mm sensor.
constexpr double kFocalPx = 32.0;

TEST(DepthOfField, TheCircleOfConfusionOfAThinLens) {
  const FDepthOfField lens = Lens(0.5F, 0.08F, 24.0F);
  const double f = 12.0, focus = 500.0, s = 5000.0;
  const double coc_mm = f * f / 0.08 * std::fabs(s - focus) / (s * (focus - f));
  EXPECT_NEAR(lens.BlurRadiusPixels(5.0, kFocalPx, 64), coc_mm / 2 * 64 / 24, 1e-4);
  EXPECT_NEAR(lens.BlurRadiusPixels(0.5, kFocalPx, 64), 0.0, 1e-9) << "in focus";
  // Far away the circle tends to f² / (N (S1 - f)).
  EXPECT_NEAR(lens.BlurRadiusPixels(65504.0, kFocalPx, 64),
              f * f / 0.08 / (focus - f) / 2 * 64 / 24, 1e-3);
}

TEST(DepthOfField, ABlurredEdgeSpreadsOverTheCircle) {
  const FDepthOfField lens = Lens(0.5F, 0.08F, 24.0F);
  const double radius = lens.BlurRadiusPixels(5.0, kFocalPx, 64);
  ASSERT_GT(radius, 4.0);
  ASSERT_LT(radius, 5.0);
  EdgeFrame frame(64, 36, 5.0F);
  WorkerPool pool(4);
  ApplyDepthOfField(lens, kFocalPx, frame.image, frame.depth, &pool);
  for (int32_t v : {0, 17, 35}) {
    // Pixels more than four columns from the edge see one colour only and keep it exactly.
    for (int32_t u = 0; u <= 27; ++u) EXPECT_EQ(frame.At(u, v), 0.0F) << u << ", " << v;
    for (int32_t u = 36; u < 64; ++u) EXPECT_EQ(frame.At(u, v), 1.0F) << u << ", " << v;
    float previous = 0.0F;
    for (int32_t u = 28; u <= 35; ++u) {
      EXPECT_GT(frame.At(u, v), previous) << u << ", " << v;
      EXPECT_LT(frame.At(u, v), 1.0F) << u << ", " << v;
      previous = frame.At(u, v);
    }
  }
}

TEST(DepthOfField, SharpWhereTheCircleIsUnderAPixel) {
  struct Case {
    const char* name;
    FDepthOfField lens;
    float depth_m;
    bool blurred;
  };
  // The cine camera's defaults on a 256 px, 90° view: f/2.8, focused 1 km away, 23.8 mm sensor.
  const FDepthOfField far_focus = Lens(1000.0F, 2.8F, 23.8F);
  const Case cases[] = {
      {"in the focal plane", Lens(5.0F, 0.08F, 24.0F), 5.0F, false},
      {"default lens, 1 m away", far_focus, 1.0F, false},
      {"default lens, 30 cm away", far_focus, 0.3F, false},
      {"default lens, 15 cm away", far_focus, 0.15F, true},
      {"no aperture", Lens(0.5F, 0.0F, 24.0F), 5.0F, false},
      {"focused inside the lens", Lens(0.01F, 0.08F, 24.0F), 5.0F, false},
      {"no sensor", Lens(0.5F, 0.08F, 0.0F), 5.0F, false},
  };
  for (const Case& c : cases) {
    EdgeFrame frame(256, 16, c.depth_m);
    const std::vector<uint16_t> before = frame.Bits();
    ApplyDepthOfField(c.lens, 128.0, frame.image, frame.depth, nullptr);
    EXPECT_EQ(frame.Bits() != before, c.blurred) << c.name;
  }
}

}  // namespace
}  // namespace engine
