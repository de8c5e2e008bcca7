/*
 * Checks ApplySensorNoise by filling small images with a known pattern, switching on chosen stages
 * and reading the pixels back. Stages with a closed form are compared with computed values. The
 * random ones are checked by their statistics, their cell or row structure, and by whether equal
 * seeds and times repeat the same bits. Flat makes the input, R reads one red value for numeric
 * checks, and Bits captures a whole image for exact comparison.
 */
#include "engine/render/post_process_noise.h"

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/worker_pool.h"
#include "engine/render/render_target.h"

namespace engine {
namespace {

using K = ESceneCaptureKind;

FRHITexture2D Flat(int32_t width, int32_t height, float grey) {
  FRHITexture2D texture;
  texture.Resize(width, height, FLinearColor(grey, grey, grey, 1));
  return texture;
}

// A texture nothing wrote to reads as its clear colour.
const FFloat16Color& At(const FRHITexture2D& t, std::size_t i) {
  return t.Pixels() != nullptr ? t.Pixels()[i] : t.ClearValue();
}

float R(const FRHITexture2D& t, int32_t u, int32_t v) {
  return At(t, static_cast<std::size_t>(v) * t.GetSizeXY().X + u).R.GetFloat();
}

// Compares encodings rather than floats, because float equality would treat 0 and -0 as the same
// and a NaN as different from itself.
std::vector<uint16_t> Bits(const FRHITexture2D& t) {
  std::vector<uint16_t> bits;
  const std::size_t count = static_cast<std::size_t>(t.GetSizeXY().X) * t.GetSizeXY().Y;
  for (std::size_t i = 0; i < count; ++i) {
    const FFloat16Color& p = At(t, i);
    bits.insert(bits.end(), {p.R.Encoded, p.G.Encoded, p.B.Encoded, p.A.Encoded});
  }
  return bits;
}

// The noise material's defaults, as the content ships them.
FSensorNoise Defaults() {
  const std::map<std::string, float> values = {{"RandContrib", 0.2F},
                                               {"RandSpeed", 100000},
                                               {"RandSize", 500},
                                               {"RandDensity", 2},
                                               {"HorzWaveContrib", 0.03F},
                                               {"HorzWaveStrength", 0.08F},
                                               {"HorzWaveVertSize", 1},
                                               {"HorzWaveScreenSize", 1},
                                               {"HorzNoiseLinesContrib", 1},
                                               {"HorzNoiseLinesDensityY", 0.01F},
                                               {"HorzNoiseLinesDensityXY", 0.5F},
                                               {"HorzDistortionContrib", 1},
                                               {"HorzDistortionStrength", 0.002F}};
  // Returning false leaves out untouched, which is how a name absent from the map is reported as
  // missing.
  return FSensorNoise::FromParameters([&values](const std::string& name, float& out) {
    auto it = values.find(name);
    if (it == values.end())
      return false;
    out = it->second;
    return true;
  });
}

TEST(SensorNoise, ParametersAreReadByName) {
  const FSensorNoise n = Defaults();
  EXPECT_FLOAT_EQ(n.RandContrib, 0.2F);
  EXPECT_FLOAT_EQ(n.RandSpeed, 100000);
  EXPECT_FLOAT_EQ(n.HorzNoiseLinesDensityXY, 0.5F);
  EXPECT_FLOAT_EQ(n.HorzDistortionStrength, 0.002F);
  EXPECT_TRUE(n.Any());
  // Missing and non-finite parameters are 0: no stage left on.
  const FSensorNoise none = FSensorNoise::FromParameters([](const std::string& name, float& out) {
    // RandContrib is found but NaN, and HorzWaveContrib is found but infinite. For other names out
    // is set to infinity while the result is false, so the reader must go by the result and not by
    // what was written.
    out = name == "RandContrib" ? NAN : INFINITY;
    return name == "RandContrib" || name == "HorzWaveContrib";
  });
  EXPECT_EQ(none.RandContrib, 0.0F);
  EXPECT_EQ(none.HorzWaveContrib, 0.0F);
  EXPECT_FALSE(none.Any());
}

// Stages whose result on a flat grey 0.4 patch has a closed form.
TEST(SensorNoise, FlatPatchValues) {
  struct Case {
    const char* name;
    FSensorNoise noise;
    int32_t row;
    float expected;
  };
  FSensorNoise grain;
  grain.RandContrib = 0.5F;  // density 0: every cell is mid grey
  FSensorNoise lines;
  // With both densities at 1 every pixel is hit, so the result is an even blend with white: 0.5 *
  // 0.4 + 0.5 * 1 = 0.7.
  lines.HorzNoiseLinesContrib = 0.5F;
  lines.HorzNoiseLinesDensityY = 1.0F;
  lines.HorzNoiseLinesDensityXY = 1.0F;
  FSensorNoise wave;
  wave.HorzWaveContrib = 1.0F;
  wave.HorzWaveStrength = 1.0F;
  wave.HorzWaveVertSize = 1.0F;
  wave.HorzWaveScreenSize = 1.0F;
  FSensorNoise half_wave = wave;
  half_wave.HorzWaveVertSize = 0.5F;  // the band covers the top half only
  constexpr int32_t kHeight = 40;
  // The wave brightens by half a sine period over the band, sampled at the row's centre. Row 20 of
  // 40 has p = 0.5125, whose sine is 0.999, giving about 0.8. With a band of 0.5, row 30 has p =
  // 0.7625, lies outside it and stays at 0.4.
  auto wave_at = [](int32_t row, double vert_size) {
    const double p = (row + 0.5) / kHeight;
    return static_cast<float>(0.4 * (1 + (p < vert_size ? std::sin(M_PI * p / vert_size) : 0)));
  };
  const Case cases[] = {
      {"grain of density 0", grain, 7, 0.5F * 0.4F + 0.5F * 0.5F},
      {"noise lines everywhere", lines, 13, 0.5F * 0.4F + 0.5F},
      {"wave at the top row", wave, 0, wave_at(0, 1.0)},
      {"wave at mid height", wave, 20, wave_at(20, 1.0)},
      {"narrow wave at a quarter", half_wave, 10, wave_at(10, 0.5)},
      {"narrow wave below its band", half_wave, 30, 0.4F},
  };
  for (const Case& c : cases) {
    FRHITexture2D image = Flat(32, kHeight, 0.4F);
    // The wave moves with time, so its closed form holds for the time 0 passed here. The seed does
    // not enter any of the expected values.
    ApplySensorNoise(c.noise, 7, 0.0, K::Scene, image, nullptr);
    for (int32_t u : {0, 15, 31}) EXPECT_NEAR(R(image, u, c.row), c.expected, 1e-3) << c.name;
  }
}

TEST(SensorNoise, AnImageIsAFunctionOfSeedAndTime) {
  const FSensorNoise n = Defaults();
  WorkerPool pool(4);
  auto noisy = [&](uint32_t seed, double time, float speed) {
    FSensorNoise with_speed = n;
    with_speed.RandSpeed = speed;
    FRHITexture2D image = Flat(256, 144, 0.4F);
    ApplySensorNoise(with_speed, seed, time, K::Scene, image, &pool);
    return Bits(image);
  };
  const std::vector<uint16_t> base = noisy(1, 3.25, n.RandSpeed);
  EXPECT_NE(base, Bits(Flat(256, 144, 0.4F)));
  // The runs use the worker pool, so equal bits also require that the way rows are shared among
  // threads leaves no trace in the image.
  EXPECT_EQ(noisy(1, 3.25, n.RandSpeed), base) << "same seed and time";
  EXPECT_NE(noisy(2, 3.25, n.RandSpeed), base) << "another seed";
  EXPECT_NE(noisy(1, 3.25 + 1e-4, n.RandSpeed), base) << "a later noise frame";
  // With no speed the random pattern stands still; only the wave, a function of the time, moves.
  FSensorNoise still = n;
  // The wave has to be off here, as it would move between times 1 and 9 even with RandSpeed 0. The
  // other stages keep their defaults.
  still.HorzWaveContrib = 0;
  FRHITexture2D a = Flat(64, 36, 0.4F), b = Flat(64, 36, 0.4F);
  still.RandSpeed = 0;
  ApplySensorNoise(still, 1, 1.0, K::Scene, a, nullptr);
  ApplySensorNoise(still, 1, 9.0, K::Scene, b, nullptr);
  EXPECT_EQ(Bits(a), Bits(b));
}

TEST(SensorNoise, GrainCellsAreRandSizeAcrossTheImage) {
  FSensorNoise n;
  // At full contribution the grain replaces the 0.4 grey entirely, so the pixels read below are
  // the cell values themselves.
  n.RandContrib = 1.0F;
  n.RandDensity = 1.0F;
  n.RandSize = 8;  // 64 px wide: cells of 8 × 8 px
  FRHITexture2D image = Flat(64, 32, 0.4F);
  ApplySensorNoise(n, 3, 0.0, K::Scene, image, nullptr);
  std::set<float> cell_values;
  for (int32_t cv = 0; cv < 4; ++cv) {
    for (int32_t cu = 0; cu < 8; ++cu) {
      // The top left pixel stands for its cell, and the other pixels of the 8 × 8 block must equal
      // it exactly.
      const float value = R(image, 8 * cu, 8 * cv);
      cell_values.insert(value);
      EXPECT_GE(value, 0.0F);
      EXPECT_LE(value, 1.0F);
      for (int32_t dv = 0; dv < 8; ++dv) {
        for (int32_t du = 0; du < 8; ++du)
          ASSERT_EQ(R(image, 8 * cu + du, 8 * cv + dv), value) << cu << ", " << cv;
      }
    }
  }
  // The bound is below 32 because independent cells may happen to draw the same grey.
  EXPECT_GT(cell_values.size(), 24U) << "32 cells of independent grey";
}

TEST(SensorNoise, NoiseLinesFollowTheirDensities) {
  FSensorNoise n;
  n.HorzNoiseLinesContrib = 1.0F;
  n.HorzNoiseLinesDensityY = 0.1F;
  n.HorzNoiseLinesDensityXY = 0.5F;
  // On a black image at full contribution a hit pixel is exactly 1 and an untouched one exactly 0,
  // so both can be counted without a threshold.
  FRHITexture2D image = Flat(200, 1000, 0.0F);
  ApplySensorNoise(n, 5, 0.0, K::Scene, image, nullptr);
  int lines = 0, noisy = 0;
  for (int32_t v = 0; v < 1000; ++v) {
    int white = 0;
    for (int32_t u = 0; u < 200; ++u) {
      const float value = R(image, u, v);
      ASSERT_TRUE(value == 0.0F || value == 1.0F) << "a noisy pixel turns white";
      white += value == 1.0F;
    }
    // A noisy row has about half of its 200 pixels white, so one without any white pixel is
    // practically impossible and counting rows with white counts the lines.
    if (white > 0) {
      ++lines;
      noisy += white;
    }
  }
  // A density of 0.1 over 1000 rows gives 100 lines on average. The standard deviation is about
  // 9.5, so 35 leaves more than three of them either way.
  EXPECT_NEAR(lines, 100, 35);
  EXPECT_NEAR(static_cast<double>(noisy) / (lines * 200), 0.5, 0.05);
}

TEST(SensorNoise, HorizontalDistortionMovesWholeRowsWithinItsStrength) {
  FSensorNoise n;
  n.HorzDistortionContrib = 1.0F;
  n.HorzDistortionStrength = 4.0F / 64;  // up to 4 px either way
  FRHITexture2D image = Flat(64, 200, 0.0F);
  for (int32_t v = 0; v < 200; ++v) {
    for (int32_t u = 32; u < 64; ++u) image.Pixels()[v * 64 + u] = FFloat16Color(1, 1, 1, 1);
  }
  // A data image takes the nearest pixel: every row stays a clean step.
  ApplySensorNoise(n, 11, 0.0, K::Segmentation, image, nullptr);
  std::set<int32_t> edges;
  for (int32_t v = 0; v < 200; ++v) {
    // The step starts at column 32, so a shift of up to 4 px puts the first white pixel at 28 to
    // 36. The check to its right also demands that pixels fetched from past the right border read
    // white, not black.
    int32_t edge = 0;
    while (edge < 64 && R(image, edge, v) == 0.0F) ++edge;
    for (int32_t u = edge; u < 64; ++u) ASSERT_EQ(R(image, u, v), 1.0F) << "row " << v;
    EXPECT_GE(edge, 28) << "row " << v;
    EXPECT_LE(edge, 36) << "row " << v;
    edges.insert(edge);
  }
  // Whole-pixel shifts allow nine edge positions, 28 to 36, and 200 rows must reach at least six
  // of them.
  EXPECT_GE(edges.size(), 6U) << "rows move by different amounts";
}

TEST(SensorNoise, NothingOnChangesNothing) {
  FRHITexture2D image = Flat(16, 9, 0.3F);
  const std::vector<uint16_t> before = Bits(image);
  FSensorNoise off = Defaults();
  // Speeds, sizes, densities and strengths keep their non-zero defaults, so this shows that the
  // four contributions alone decide whether a stage is on.
  off.RandContrib = off.HorzWaveContrib = off.HorzNoiseLinesContrib = off.HorzDistortionContrib = 0;
  EXPECT_FALSE(off.Any());
  ApplySensorNoise(off, 1, 2.0, K::Scene, image, nullptr);
  EXPECT_EQ(Bits(image), before);
}

}  // namespace
}  // namespace engine
