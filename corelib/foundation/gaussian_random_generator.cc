#include "corelib/foundation/gaussian_random_generator.h"

#include <cmath>
#include <map>
#include <mutex>
#include <random>

namespace qalt {

namespace {

// std::mt19937's parameters on 32-bit words: the same draws, bit for bit, from half the state
// (std::mt19937 keeps each word in a 64-bit uint_fast32_t).
using Engine =
    std::mersenne_twister_engine<uint32_t, 32, 624, 397, 31, 0x9908b0dfu, 11, 0xffffffffu, 7,
                                 0x9d2c5680u, 15, 0xefc60000u, 18, 1812433253u>;

// In [0, 1): two 32-bit draws, the first the low half, rounded once to a double.
double uniform(Engine& engine) {
  const double low = static_cast<double>(engine());
  const double high = static_cast<double>(engine());
  const double value = (low + high * 4294967296.0) * 0x1p-64;
  return value < 1.0 ? value : std::nextafter(1.0, 0.0);
}

}  // namespace

struct GaussianRandomGenerator::Block {
  double draws[kBlockDraws];
  // The engine after these draws, where the next block's begin.
  Engine engine;
  // The next block while any generator holds it; made again from `engine` once none does, so
  // a sequence keeps only the blocks in use.
  mutable std::mutex next_mutex;
  mutable std::weak_ptr<const Block> next;
};

namespace {

// The standard draws that follow `engine`, two at a time as the polar method makes them: the
// second of each pair is the one a distribution keeps for its next call.
template <typename Block>
std::shared_ptr<const Block> makeBlock(const Engine& engine) {
  auto block = std::make_shared<Block>();
  block->engine = engine;
  for (size_t i = 0; i < GaussianRandomGenerator::kBlockDraws; i += 2) {
    double x;
    double y;
    double r2;
    do {
      x = 2.0 * uniform(block->engine) - 1.0;
      y = 2.0 * uniform(block->engine) - 1.0;
      r2 = x * x + y * y;
    } while (r2 > 1.0 || r2 == 0.0);
    const double mult = std::sqrt(-2 * std::log(r2) / r2);
    block->draws[i] = y * mult;
    block->draws[i + 1] = x * mult;
  }
  return block;
}

}  // namespace

GaussianRandomGenerator::GaussianRandomGenerator() : GaussianRandomGenerator(0, 1) {}

GaussianRandomGenerator::GaussianRandomGenerator(double mean, double stddev, GaussianSeed seed)
    : mean_(mean), stddev_(stddev), first_(&firstBlock(static_cast<uint32_t>(seed))) {
  reseedRandomGenerator();
}

const std::shared_ptr<const GaussianRandomGenerator::Block>& GaussianRandomGenerator::firstBlock(
    uint32_t seed) {
  // Kept for the process's life: a few seeds, one block each.
  static std::mutex mutex;
  static auto* firsts = new std::map<uint32_t, std::shared_ptr<const Block>>();
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<const Block>& first = (*firsts)[seed];
  if (!first) {
    first = makeBlock<Block>(Engine(seed));
  }
  return first;
}

void GaussianRandomGenerator::reseedRandomGenerator() {
  block_ = *first_;
  draws_ = block_->draws;
  index_ = 0;
}

void GaussianRandomGenerator::nextBlock() {
  std::shared_ptr<const Block> next;
  {
    std::lock_guard<std::mutex> lock(block_->next_mutex);
    next = block_->next.lock();
    if (!next) {
      next = makeBlock<Block>(block_->engine);
      block_->next = next;
    }
  }
  block_ = std::move(next);
  draws_ = block_->draws;
  index_ = 0;
}

}  // namespace qalt
