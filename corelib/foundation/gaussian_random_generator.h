#pragma once

#include <cstdint>
#include <random>

namespace qalt {

// The fixed seeds of the noise sources: 42 for single generators, 1, 2, 3 for the x, y, z axes
// of a vector generator.
enum class GaussianSeed : uint32_t { kAxisX = 1, kAxisY = 2, kAxisZ = 3, kDefault = 42 };

// A normal distribution on its own mt19937 engine with a fixed seed, so a reseed replays the
// same noise. Not thread-safe; each noise source owns its generator.
class GaussianRandomGenerator {
 public:
  // Mean 0, standard deviation 1, seed 42.
  GaussianRandomGenerator();
  GaussianRandomGenerator(double mean, double stddev, GaussianSeed seed = GaussianSeed::kDefault);

  double next() { return distribution_(engine_); }

  // Restarts the sequence: the engine back to its seed, the distribution's cached value dropped.
  void reseedRandomGenerator();

 private:
  std::normal_distribution<double> distribution_;
  uint32_t seed_;
  std::mt19937 engine_;
};

}  // namespace qalt
