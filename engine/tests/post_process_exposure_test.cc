/*
 * Runs ApplyExposureAndGamma on small one-colour images and compares single pixels with results
 * worked out here. Linear and Srgb convert between display values and linear light, and the
 * expected values are built from them. The first test allows a small tolerance, while the second
 * compares the encoded halves bit for bit.
 */
#include "engine/render/post_process_exposure.h"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/render/render_target.h"

namespace engine {
namespace {

double Linear(double srgb) {
  return srgb <= 0.04045 ? srgb / 12.92 : std::pow((srgb + 0.055) / 1.055, 2.4);
}

double Srgb(double linear) {
  linear = std::fmin(std::fmax(linear, 0.0), 1.0);
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// A flat patch of display value 0.5 through the exposure and the gamma, against the closed form.
TEST(ExposureAndGamma, FlatPatchValues) {
  struct Case {
    const char* name;
    float scale;
    float gamma;
    double expected;
  };
  // Gamma g raises the display value to 1.4 / g, so 2.8 gives 0.5^0.5 = 0.707 and 0.7 gives 0.5^2
  // = 0.25. Exposure scales linear light instead: 0.5 is 0.214 linear, doubled 0.428, shown as
  // 0.686. Times 8 it is 1.71, which clamps to 1.
  const Case cases[] = {
      {"gamma 2.8 brightens", 1.0F, 2.8F, std::pow(0.5, 1.4 / 2.8)},
      {"gamma 0.7 darkens", 1.0F, 0.7F, std::pow(0.5, 1.4 / 0.7)},
      {"one stop up", 2.0F, 1.4F, Srgb(2 * Linear(0.5))},
      {"one stop down", 0.5F, 1.4F, Srgb(0.5 * Linear(0.5))},
      {"three stops up saturate", 8.0F, 1.4F, 1.0},
      {"a stop up, then gamma 2.2", 2.0F, 2.2F, std::pow(Srgb(2 * Linear(0.5)), 1.4 / 2.2)},
  };
  for (const Case& c : cases) {
    FRHITexture2D image;
    image.Resize(8, 4, FLinearColor(0.5F, 0.5F, 0.5F, 1));
    ApplyExposureAndGamma(c.scale, c.gamma, 1.4F, image, nullptr);
    for (int i : {0, 13, 31}) {
      EXPECT_NEAR(image.Pixels()[i].R.GetFloat(), c.expected, 1e-3) << c.name;
      EXPECT_NEAR(image.Pixels()[i].B.GetFloat(), c.expected, 1e-3) << c.name;
      EXPECT_EQ(image.Pixels()[i].A.GetFloat(), 1.0F) << c.name;
    }
  }
}

TEST(ExposureAndGamma, NeutralValuesKeepEveryBit) {
  // 1.4 equals the third argument, so the exponent is 1. Zero and NaN give no usable exponent and
  // must count as neutral too.
  for (float gamma : {1.4F, 0.0F, NAN}) {
    FRHITexture2D image;
    image.Resize(4, 4, FLinearColor(0.123F, 0.456F, 0.789F, 1));
    const FFloat16Color before = image.Pixels()[5];
    ApplyExposureAndGamma(1.0F, gamma, 1.4F, image, nullptr);
    EXPECT_EQ(image.Pixels()[5].R.Encoded, before.R.Encoded) << gamma;
    EXPECT_EQ(image.Pixels()[5].G.Encoded, before.G.Encoded) << gamma;
    EXPECT_EQ(image.Pixels()[5].B.Encoded, before.B.Encoded) << gamma;
  }
}

}  // namespace
}  // namespace engine
