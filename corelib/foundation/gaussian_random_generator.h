#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace qalt {

// The fixed seeds of the noise sources: 42 for single generators, 1, 2, 3 for the x, y, z axes
// of a vector generator.
enum class GaussianSeed : uint32_t { kAxisX = 1, kAxisY = 2, kAxisZ = 3, kDefault = 42 };

// A normal distribution on its own mt19937 engine with a fixed seed, so a reseed replays the
// same noise. The draws are those of std::normal_distribution<double> over the engine (the polar
// method on 53-bit uniform draws), bit for bit, computed inline: every sensor step draws several.
// Not thread-safe; each noise source owns its generator.
class GaussianRandomGenerator {
 public:
  // Mean 0, standard deviation 1, seed 42.
  GaussianRandomGenerator();
  GaussianRandomGenerator(double mean, double stddev, GaussianSeed seed = GaussianSeed::kDefault);

  double next() {
    double value;
    if (has_saved_) {
      has_saved_ = false;
      value = saved_;
    } else {
      double x;
      double y;
      double r2;
      do {
        x = 2.0 * uniform() - 1.0;
        y = 2.0 * uniform() - 1.0;
        r2 = x * x + y * y;
      } while (r2 > 1.0 || r2 == 0.0);
      const double mult = std::sqrt(-2 * std::log(r2) / r2);
      saved_ = x * mult;
      has_saved_ = true;
      value = y * mult;
    }
    return value * stddev_ + mean_;
  }

  // Restarts the sequence: the engine back to its seed, the saved second draw dropped.
  void reseedRandomGenerator();

 private:
  // In [0, 1): two 32-bit draws, the first the low half, rounded once to a double.
  double uniform() {
    const double low = static_cast<double>(engine_());
    const double high = static_cast<double>(engine_());
    const double value = (low + high * 4294967296.0) * 0x1p-64;
    return value < 1.0 ? value : std::nextafter(1.0, 0.0);
  }

  // std::mt19937's parameters on 32-bit words: the same draws, bit for bit, from half the state
  // (2.5 kB, where std::mt19937 keeps each word in a 64-bit uint_fast32_t). A drone has eight of
  // these among its sensors, and their state was the largest part of what its steps keep in
  // cache.
  using Engine =
      std::mersenne_twister_engine<uint32_t, 32, 624, 397, 31, 0x9908b0dfu, 11, 0xffffffffu, 7,
                                   0x9d2c5680u, 15, 0xefc60000u, 18, 1812433253u>;

  double mean_;
  double stddev_;
  uint32_t seed_;
  Engine engine_;
  double saved_ = 0;
  bool has_saved_ = false;
};

}  // namespace qalt
