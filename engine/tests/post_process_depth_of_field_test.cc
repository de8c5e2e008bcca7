/*
 * Checks the depth-of-field blur against a thin-lens formula and against means worked out pixel by
 * pixel. A lens and a focal length in pixels turn a pixel's depth in metres into a blur radius in
 * pixels, and ApplyDepthOfField rewrites the image in place from the depth texture passed with it.
 * The tests go from that radius to frames of one depth, then to a blurred band among sharp rows,
 * then to depths that differ per pixel, and end with the table that encodes values. Where a blur
 * runs both with a worker pool and with a null one, the results must match bit for bit.
 */
#include "engine/render/post_process_depth_of_field.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/worker_pool.h"
#include "engine/render/post_process_image_internal.h"
#include "engine/render/post_process_srgb.h"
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
  // Red alone is enough here, as the frame holds only greys.
  float At(int32_t u, int32_t v) const { return image.Pixels()[v * width + u].R.GetFloat(); }
  // Raw half-float encodings in row order, so that comparing two snapshots catches a change of a
  // single bit.
  std::vector<uint16_t> Bits() const {
    std::vector<uint16_t> bits;
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * image.GetSizeXY().Y; ++i)
      bits.push_back(image.Pixels()[i].R.Encoded);
    return bits;
  }

  // Also the row stride: pixel (u, v) lies at v * width + u.
  int32_t width;
  FRHITexture2D image, depth;
};

// Metres, f-number, millimetres: all three are floats, so swapped arguments would still compile.
FDepthOfField Lens(float focus_m, float f_number, float sensor_mm) {
  FDepthOfField d;
  d.focus_distance_m = focus_m;
  d.f_number = f_number;
  d.sensor_width_mm = sensor_mm;
  return d;
}

// 64 px at 90°: 32 px focal length, 12 mm on a 24 mm sensor.
constexpr double kFocalPx = 32.0;

// With f = 12 mm, focus at 500 mm and a point at 5000 mm, the circle is 144 / 0.08 * 4500 / (5000
// * 488), about 3.32 mm across. Half of it at 64 / 24 pixels per millimetre is a radius of about
// 4.43 px.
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

// The radius of 4.43 px reaches four whole columns, and white starts at column 32. Column 27
// reaches 31 and sees only black, while 28 takes in its first white; 35 still touches black at 31,
// and 36 sees only white.
TEST(DepthOfField, ABlurredEdgeSpreadsOverTheCircle) {
  const FDepthOfField lens = Lens(0.5F, 0.08F, 24.0F);
  const double radius = lens.BlurRadiusPixels(5.0, kFocalPx, 64);
  // The column numbers below hold only for a reach of 4. A radius of 5 would bring white into
  // column 27.
  ASSERT_GT(radius, 4.0);
  ASSERT_LT(radius, 5.0);
  EdgeFrame frame(64, 36, 5.0F);
  WorkerPool pool(4);
  ApplyDepthOfField(lens, kFocalPx, frame.image, frame.depth, &pool);
  // In the first and last rows the image border cuts the circle, so the mean must divide by the
  // samples inside the image, or white would darken there.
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

// The default lens has f = 128 * 23.8 / 256 = 11.9 mm, which gives radii of about 0.27 px at 1 m,
// 0.91 px at 30 cm and 1.81 px at 15 cm. Only the last passes one pixel.
TEST(DepthOfField, SharpWhereTheCircleIsUnderAPixel) {
  struct Case {
    const char* name;
    FDepthOfField lens;
    float depth_m;
    bool blurred;
  };
  // The cine camera's defaults on a 256 px, 90° view: f/2.8, focused 1 km away, 23.8 mm sensor.
  const FDepthOfField far_focus = Lens(1000.0F, 2.8F, 23.8F);
  // The last three cases have no usable lens: an f-number or sensor width of 0 would be a divisor,
  // and a focus at 10 mm lies closer than the 12 mm focal length. Each must leave the image as it
  // was.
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

// Scalar sRGB curves for the expected values. They stay in float because a later test compares
// results bit for bit.
float SrgbToLinear(float v) {
  return v <= 0.04045F ? v / 12.92F : std::pow((v + 0.055F) / 1.055F, 2.4F);
}
float LinearToSrgb(float v) {
  return v <= 0.0031308F ? 12.92F * v : 1.055F * std::pow(v, 1.0F / 2.4F) - 0.055F;
}

// A band of near rows amid far ones: its circles reach into the sharp rows above and below and
// read them as drawn, while those rows keep every pixel; on a pool or in turn alike.
TEST(DepthOfField, ABlurredBandReadsTheSharpRowsAroundIt) {
  // Here f = 24 * 24 / 48 = 12 mm, so the band at 5 m has a radius of about 3.32 px. Its rows 18
  // to 21 therefore read rows 15 to 24.
  constexpr int32_t kWidth = 48, kHeight = 40, kFirst = 18, kLast = 21;
  const FDepthOfField lens = Lens(0.5F, 0.08F, 24.0F);
  const double radius = lens.BlurRadiusPixels(5.0, 24.0, kWidth);
  ASSERT_GT(radius, 3.0);
  ASSERT_LT(radius, 4.0);
  // Multiples of 1/16 from 0 to 1, which a half float holds exactly: (1, 1) gives 20 % 17 = 3, so
  // 3/16.
  auto colour = [](int32_t u, int32_t v) {
    return static_cast<float>((u * 7 + v * 13) % 17) / 16.0F;
  };
  // Each call builds a new image at index 0 and its depth at index 1, because the blur overwrites
  // the image it is given.
  auto frame = [&] {
    auto textures = std::make_unique<FRHITexture2D[]>(2);
    textures[0].Resize(kWidth, kHeight, FLinearColor(0, 0, 0, 1));
    textures[1].Resize(kWidth, kHeight, FLinearColor(0, 0, 0, 1));
    for (int32_t v = 0; v < kHeight; ++v) {
      for (int32_t u = 0; u < kWidth; ++u) {
        const float c = colour(u, v);
        textures[0].Pixels()[v * kWidth + u] = FFloat16Color(c, 1.0F - c, 0.5F * c, 1);
        const float depth_m = v >= kFirst && v <= kLast ? 5.0F : 0.5F;
        textures[1].Pixels()[v * kWidth + u] = FFloat16Color(depth_m, depth_m, depth_m, 1);
      }
    }
    return textures;
  };
  auto drawn = frame();
  auto in_turn = frame();
  WorkerPool pool(4);
  ApplyDepthOfField(lens, 24.0, drawn[0], drawn[1], &pool);
  ApplyDepthOfField(lens, 24.0, in_turn[0], in_turn[1], nullptr);
  const double r2 = static_cast<double>(static_cast<float>(radius) * static_cast<float>(radius));
  const auto reach = static_cast<int32_t>(radius);
  for (int32_t v = 0; v < kHeight; ++v) {
    for (int32_t u = 0; u < kWidth; ++u) {
      const FFloat16Color& got = drawn[0].Pixels()[v * kWidth + u];
      EXPECT_EQ(got.R.Encoded, in_turn[0].Pixels()[v * kWidth + u].R.Encoded) << u << ", " << v;
      if (v < kFirst || v > kLast) {
        EXPECT_EQ(got.R.GetFloat(), FFloat16(colour(u, v)).GetFloat()) << u << ", " << v;
        continue;
      }
      // The mean in linear light of the pixels within the circle, inside the image.
      double sum = 0.0;
      int samples = 0;
      for (int32_t y = std::max(0, v - reach); y <= std::min(kHeight - 1, v + reach); ++y) {
        for (int32_t x = std::max(0, u - reach); x <= std::min(kWidth - 1, u + reach); ++x) {
          // The squared radius is about 11.02, so an offset of (3, 1) counts with 10 and (3, 2) is
          // out with 13. A whole circle has 37 samples, but one centred on column 0 keeps only 22.
          if ((x - u) * (x - u) + (y - v) * (y - v) > r2)
            continue;
          sum += SrgbToLinear(FFloat16(colour(x, y)).GetFloat());
          ++samples;
        }
      }
      // This sum runs in double, so the result is compared within a tolerance and not by its bits.
      EXPECT_NEAR(got.R.GetFloat(), LinearToSrgb(static_cast<float>(sum / samples)), 2e-3)
          << u << ", " << v;
    }
  }
}

// Depths that change from pixel to pixel, each pixel blurred by its own circle (or kept where
// it is under a pixel): every pixel, bit for bit, the mean in linear light of the pixels within
// its circle, summed row by row from the top left as the blur sums them, on a pool or in turn.
TEST(DepthOfField, EachPixelTakesItsOwnCircle) {
  // The focal length is again 20 * 24 / 40 = 12 mm; far away the radius tends to about 3.07 px.
  constexpr int32_t kWidth = 40, kHeight = 24;
  const FDepthOfField lens = Lens(0.5F, 0.08F, 24.0F);
  constexpr double kFocal = 20.0;
  struct Case {
    const char* name;
    float (*depth_m)(int32_t u, int32_t v);
  };
  // In the first case 3 m gives about 2.56 px and 0.5 m gives 0. The ramp runs from 0.5 m at (0,
  // 0) to 31.38 m at (39, 23). The scattered depths run from 0.4 m to 10.2 m, and only 0.4 m stays
  // sharp, at about 0.77 px; the next, 0.75 m, gives about 1.02 px.
  const Case cases[] = {
      {"near and in focus in turn",
       [](int32_t u, int32_t) {
         return u % 2 == 0 ? 3.0F : 0.5F;
       }},
      {"a ramp from focus to the largest circles",
       [](int32_t u, int32_t v) {
         return 0.5F + 0.02F * static_cast<float>(u * u + v);
       }},
      {"scattered",
       [](int32_t u, int32_t v) {
         return 0.4F + static_cast<float>((u * 37 + v * 91) % 29) * 0.35F;
       }},
  };
  for (const Case& c : cases) {
    FRHITexture2D image, depth;
    image.Resize(kWidth, kHeight, FLinearColor(0, 0, 0, 1));
    depth.Resize(kWidth, kHeight, FLinearColor(0, 0, 0, 1));
    for (int32_t v = 0; v < kHeight; ++v) {
      for (int32_t u = 0; u < kWidth; ++u) {
        const float x = static_cast<float>((u * 11 + v * 5) % 23) / 22.0F;
        image.Pixels()[v * kWidth + u] = FFloat16Color(x, 1.0F - x, 0.25F + 0.5F * x, 1);
        const float d = c.depth_m(u, v);
        depth.Pixels()[v * kWidth + u] = FFloat16Color(d, d, d, 1);
      }
    }
    // The blur gets copies, so that image keeps the source pixels from which the expected means
    // are taken.
    FRHITexture2D on_pool = image, in_turn = image;
    WorkerPool pool(4);
    ApplyDepthOfField(lens, kFocal, on_pool, depth, &pool);
    ApplyDepthOfField(lens, kFocal, in_turn, depth, nullptr);
    int blurred = 0;
    for (int32_t v = 0; v < kHeight; ++v) {
      for (int32_t u = 0; u < kWidth; ++u) {
        const std::size_t i = static_cast<std::size_t>(v) * kWidth + u;
        // The depth is read back from the texture, since storing it as a half float may have
        // rounded what depth_m returned. The radius is narrowed to float before it is squared, as
        // a double could decide differently for a pixel on the rim.
        const float r = static_cast<float>(
            std::min<double>(lens.BlurRadiusPixels(depth.Pixels()[i].R.GetFloat(), kFocal, kWidth),
                             kMaxBlurRadiusPixels));
        // Below a radius of one pixel the source pixel itself is expected, unchanged.
        FFloat16Color expected = image.Pixels()[i];
        if (r >= 1.0F) {
          ++blurred;
          const auto reach = static_cast<int32_t>(r);
          // Float addition depends on order, so both the float type and the row-by-row loops
          // matter to a bit-exact result.
          float sum[3] = {0, 0, 0};
          int samples = 0;
          for (int32_t y = std::max(0, v - reach); y <= std::min(kHeight - 1, v + reach); ++y) {
            for (int32_t x = std::max(0, u - reach); x <= std::min(kWidth - 1, u + reach); ++x) {
              if (static_cast<float>((x - u) * (x - u) + (y - v) * (y - v)) > r * r)
                continue;
              const FFloat16Color& p = image.Pixels()[static_cast<std::size_t>(y) * kWidth + x];
              sum[0] += SrgbToLinear(p.R.GetFloat());
              sum[1] += SrgbToLinear(p.G.GetFloat());
              sum[2] += SrgbToLinear(p.B.GetFloat());
              ++samples;
            }
          }
          const auto mean = [&](int k) {
            // Rounding in the float sum can carry a mean slightly past 1, hence the clamp before
            // encoding.
            return LinearToSrgb(std::clamp(sum[k] / static_cast<float>(samples), 0.0F, 1.0F));
          };
          expected.R = FFloat16(mean(0));
          expected.G = FFloat16(mean(1));
          expected.B = FFloat16(mean(2));
        }
        for (const FRHITexture2D* got : {&on_pool, &in_turn}) {
          const FFloat16Color& p = got->Pixels()[i];
          EXPECT_EQ(p.R.Encoded, expected.R.Encoded) << c.name << " at " << u << ", " << v;
          EXPECT_EQ(p.G.Encoded, expected.G.Encoded) << c.name << " at " << u << ", " << v;
          EXPECT_EQ(p.B.Encoded, expected.B.Encoded) << c.name << " at " << u << ", " << v;
        }
      }
    }
    // Each case has pixels that blur and pixels that stay sharp.
    EXPECT_GT(blurred, 0) << c.name;
    EXPECT_LT(blurred, kWidth * kHeight) << c.name;
  }
}

// The blur's encoding keeps the power's own halves: every float from the knee to 1 (the only
// ones the table answers) and the values around and beyond them that go the plain way.
TEST(DepthOfField, TheTableEncodesEveryValueAsThePowerDoes) {
  using post_process_internal::SrgbEncodedHalfBits;
  using post_process_internal::SrgbEncodedHalfBitsByPower;
  // Copies the bits instead of casting pointers, which would break the aliasing rules.
  const auto float_of = [](uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  };
  uint32_t knee_bits;
  std::memcpy(&knee_bits, &post_process_internal::kSrgbEncodeKnee, sizeof knee_bits);
  uint32_t one_bits;
  const float one = 1.0F;
  std::memcpy(&one_bits, &one, sizeof one_bits);
  std::size_t wrong = 0;
  uint32_t first_wrong = 0;
  // Consecutive bit patterns of positive floats are consecutive values, so counting through the
  // integers skips no float. The range runs 4096 floats past each end to cover both switches
  // between table and power.
  for (uint32_t bits = knee_bits - 4096; bits <= one_bits + 4096; ++bits) {
    const float x = float_of(bits);
    // Mismatches are counted and only the first is kept, so a broken table gives one failure
    // message and not one per float.
    if (SrgbEncodedHalfBits(x) != SrgbEncodedHalfBitsByPower(x) && wrong++ == 0)
      first_wrong = bits;
  }
  EXPECT_EQ(wrong, 0U) << "first at the float of bits " << std::hex << first_wrong;
  const float others[] = {0.0F,
                          -0.0F,
                          -1e-20F,
                          -0.5F,
                          1e-30F,
                          2.0F,
                          65504.0F,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::denorm_min()};
  // Comparing encoded bits also works for NaN, which would never equal itself as a float.
  for (float x : others) EXPECT_EQ(SrgbEncodedHalfBits(x), SrgbEncodedHalfBitsByPower(x)) << x;
}

}  // namespace
}  // namespace engine
