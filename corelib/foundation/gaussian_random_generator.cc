#include "corelib/foundation/gaussian_random_generator.h"

namespace qalt {

GaussianRandomGenerator::GaussianRandomGenerator() : GaussianRandomGenerator(0, 1) {}

GaussianRandomGenerator::GaussianRandomGenerator(double mean, double stddev, GaussianSeed seed)
    : mean_(mean), stddev_(stddev), seed_(static_cast<uint32_t>(seed)), engine_(seed_) {}

void GaussianRandomGenerator::reseedRandomGenerator() {
  engine_.seed(seed_);
  has_saved_ = false;
}

}  // namespace qalt
