#include "corelib/foundation/gaussian_random_generator.h"

#include <cmath>
#include <random>
#include <thread>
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

// A generator of seed kAxisY beside the standard distribution over std::mt19937, drawing a
// number of values a turn and reseeding both every so many draws (0: never).
class Follower {
 public:
  Follower(size_t draws_per_turn, size_t reseed_every)
      : draws_per_turn_(draws_per_turn), reseed_every_(reseed_every) {}

  ::testing::AssertionResult turn(size_t turn) {
    for (size_t i = 0; i < draws_per_turn_; ++i) {
      if (reseed_every_ != 0 && since_reseed_ == reseed_every_) {
        generator_.reseedRandomGenerator();
        engine_.seed(kSeed);
        normal_.reset();
        since_reseed_ = 0;
      }
      const double expected = normal_(engine_);
      const double drawn = generator_.next();
      if (drawn != expected) {
        return ::testing::AssertionFailure()
               << draws_per_turn_ << " draws a turn, reseeded every " << reseed_every_ << ": turn "
               << turn << ", draw " << i << " gave " << drawn << " against " << expected;
      }
      ++since_reseed_;
    }
    return ::testing::AssertionSuccess();
  }

 private:
  static constexpr uint32_t kSeed = static_cast<uint32_t>(GaussianSeed::kAxisY);
  size_t draws_per_turn_;
  size_t reseed_every_;
  size_t since_reseed_ = 0;
  GaussianRandomGenerator generator_{1, 0.25, GaussianSeed::kAxisY};
  std::mt19937 engine_{kSeed};
  std::normal_distribution<double> normal_{1, 0.25};
};

// Generators of one seed share their draws' blocks; each must still give its own sequence
// wherever the others are in it: ahead, behind, reseeded, or coming to a block every other
// generator has let go (made again then), on one thread or on threads of their own.
TEST(GaussianRandomGenerator, GeneratorsSharingASeedEachGiveTheStandardSequence) {
  constexpr size_t kBlock = GaussianRandomGenerator::kBlockDraws;
  const struct {
    size_t draws_per_turn;
    size_t reseed_every;
  } cases[] = {{1, 0},          {4, 0},         {3, kBlock + 1}, {kBlock + 7, 3 * kBlock},
               {2 * kBlock, 0}, {5, kBlock / 2}};
  constexpr size_t kTurns = 300;
  // Interleaved on one thread, so the generators pass one another's blocks in a known order.
  {
    std::vector<Follower> followers;
    for (const auto& c : cases) followers.emplace_back(c.draws_per_turn, c.reseed_every);
    for (size_t turn = 0; turn < kTurns; ++turn) {
      for (Follower& follower : followers) ASSERT_TRUE(follower.turn(turn));
    }
  }
  // Each case twice on threads of their own, so two threads meet each block.
  std::vector<Follower> followers;
  for (const auto& c : cases) {
    followers.emplace_back(c.draws_per_turn, c.reseed_every);
    followers.emplace_back(c.draws_per_turn, c.reseed_every);
  }
  std::vector<::testing::AssertionResult> results(followers.size(), ::testing::AssertionSuccess());
  std::vector<std::thread> threads;
  for (size_t k = 0; k < followers.size(); ++k) {
    threads.emplace_back([&followers, &results, k] {
      for (size_t turn = 0; turn < kTurns && results[k]; ++turn) {
        results[k] = followers[k].turn(turn);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_TRUE(result);
}

TEST(GaussianRandomGenerator, ACopyGoesOnFromTheSamePointOnItsOwn) {
  // Into the second block, with a pair's second draw next.
  const int drawn_before = static_cast<int>(GaussianRandomGenerator::kBlockDraws) + 3;
  GaussianRandomGenerator fresh(0, 1, GaussianSeed::kAxisZ);
  const std::vector<double> whole = draw(fresh, drawn_before + 2000);
  const std::vector<double> rest(whole.begin() + drawn_before, whole.end());

  GaussianRandomGenerator original(0, 1, GaussianSeed::kAxisZ);
  draw(original, drawn_before);
  GaussianRandomGenerator copy = original;
  GaussianRandomGenerator moved_from = original;
  GaussianRandomGenerator moved = std::move(moved_from);
  // The copy runs ahead first; the original is still where it was.
  EXPECT_EQ(draw(copy, 2000), rest);
  EXPECT_EQ(draw(original, 2000), rest);
  EXPECT_EQ(draw(moved, 2000), rest);
  // A moved-from generator still draws from where it was, past its block too.
  EXPECT_EQ(draw(moved_from, 2000), rest);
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
