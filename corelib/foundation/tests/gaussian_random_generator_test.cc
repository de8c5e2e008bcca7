#include "corelib/foundation/gaussian_random_generator.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/foundation/gaussian_vector_generator.h"

namespace qalt {
namespace {

std::vector<double> draw(GaussianRandomGenerator& generator, int count) {
  std::vector<double> values;
  for (int i = 0; i < count; ++i) {
    values.push_back(generator.next());
  }
  return values;
}

TEST(GaussianRandomGenerator, AReseededGeneratorReplaysItsSequence) {
  GaussianRandomGenerator generator(2, 0.5);
  // An odd count leaves the distribution holding a cached second value, which the reseed drops.
  const std::vector<double> first = draw(generator, 7);
  generator.reseedRandomGenerator();
  EXPECT_EQ(draw(generator, 7), first);
}

TEST(GaussianRandomGenerator, SeedsAreFixedPerKind) {
  GaussianRandomGenerator default_kind;
  GaussianRandomGenerator explicit_42(0, 1, GaussianSeed::kDefault);
  GaussianRandomGenerator axis_x(0, 1, GaussianSeed::kAxisX);
  const std::vector<double> a = draw(default_kind, 5);
  EXPECT_EQ(draw(explicit_42, 5), a);
  EXPECT_NE(draw(axis_x, 5), a);

  // The same engine and distribution built by hand give the same draws.
  std::mt19937 engine(42);
  std::normal_distribution<double> normal(0, 1);
  EXPECT_EQ(a[0], normal(engine));
}

TEST(GaussianRandomGenerator, DrawsAreTheStandardDistributionsBitForBit) {
  const struct {
    double mean;
    double stddev;
    GaussianSeed seed;
  } cases[] = {{0, 1, GaussianSeed::kDefault},
               {3, 2, GaussianSeed::kAxisX},
               {-0.5, 1e-3, GaussianSeed::kAxisZ}};
  for (const auto& c : cases) {
    GaussianRandomGenerator generator(c.mean, c.stddev, c.seed);
    std::mt19937 engine(static_cast<uint32_t>(c.seed));
    std::normal_distribution<double> normal(c.mean, c.stddev);
    for (int i = 0; i < 200001; ++i) {
      ASSERT_EQ(generator.next(), normal(engine)) << "draw " << i << ", mean " << c.mean;
    }
    // Reseeded with a second draw saved: both start again from the seed.
    generator.reseedRandomGenerator();
    engine.seed(static_cast<uint32_t>(c.seed));
    normal.reset();
    for (int i = 0; i < 1001; ++i) {
      ASSERT_EQ(generator.next(), normal(engine)) << "after the reseed, draw " << i;
    }
  }
}

TEST(GaussianRandomGenerator, HasTheRequestedMeanAndDeviation) {
  GaussianRandomGenerator generator(3, 2);
  double sum = 0;
  double sum2 = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const double v = generator.next();
    sum += v;
    sum2 += v * v;
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 3, 0.05);
  EXPECT_NEAR(std::sqrt(sum2 / n - mean * mean), 2, 0.05);
}

TEST(GaussianVectorGenerator, BuiltAlikeAndReseededTheSequencesMatch) {
  GaussianVectorGenerator a(0, 0.1);
  GaussianVectorGenerator b(0, 0.1);
  std::vector<Vec3f> first;
  for (int i = 0; i < 5; ++i) {
    first.push_back(a.next());
    EXPECT_EQ(b.next(), first.back());
  }
  EXPECT_NE(first[0].x(), first[0].y());
  a.reseedRandomGenerator();
  for (const Vec3f& v : first) {
    EXPECT_EQ(a.next(), v);
  }
}

}  // namespace
}  // namespace qalt
