#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qalt {

// The fixed seeds of the noise sources: 42 for single generators, 1, 2, 3 for the x, y, z axes
// of a vector generator.
enum class GaussianSeed : uint32_t { kAxisX = 1, kAxisY = 2, kAxisZ = 3, kDefault = 42 };

// A normal distribution on its own mt19937 engine with a fixed seed, so a reseed replays the
// same noise. The draws are those of std::normal_distribution<double> over the engine (the polar
// method on 53-bit uniform draws), bit for bit. Since a seed fixes the whole sequence, the
// standard draws are made a block at a time and the blocks shared, read-only, by every generator
// of that seed at that point of it: the sensors of many vehicles, stepped alike, read the same
// few lines instead of each its own engine's 2.5 kB and the draws' arithmetic. A generator is
// not thread-safe (each noise source owns its own); generators on different threads may share
// blocks.
class GaussianRandomGenerator {
 public:
  // Mean 0, standard deviation 1, seed 42.
  GaussianRandomGenerator();
  GaussianRandomGenerator(double mean, double stddev, GaussianSeed seed = GaussianSeed::kDefault);
  // A copy goes on from the same point on its own. Declared so that a move copies too: a
  // moved-from generator still draws.
  GaussianRandomGenerator(const GaussianRandomGenerator&) = default;
  GaussianRandomGenerator& operator=(const GaussianRandomGenerator&) = default;

  double next() {
    if (index_ == kBlockDraws) {
      nextBlock();
    }
    return draws_[index_++] * stddev_ + mean_;
  }

  // Restarts the sequence from its first draw.
  void reseedRandomGenerator();

  // Standard draws a block holds: even, so each of the polar method's pairs lies in one block.
  static constexpr size_t kBlockDraws = 512;

 private:
  struct Block;

  // Moves on to the block after the one just used up, making it if no generator holds it.
  void nextBlock();
  // The first block of `seed`'s sequence, made on first use.
  static const std::shared_ptr<const Block>& firstBlock(uint32_t seed);

  // What a draw reads first, together: a sensor's generators sit side by side.
  size_t index_ = 0;
  const double* draws_;
  double mean_;
  double stddev_;
  // The block being read, then the seed's first block, for a reseed (first blocks are kept for
  // the process's life).
  std::shared_ptr<const Block> block_;
  const std::shared_ptr<const Block>* first_;
};

}  // namespace qalt
