#pragma once

#include "corelib/foundation/gaussian_random_generator.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// Per-axis noise: three generators with the same mean and standard deviation, seeded 1, 2, 3.
// Two generators built alike give the same sequence; a reseed starts it over.
class GaussianVectorGenerator {
 public:
  explicit GaussianVectorGenerator(double mean = 0, double stddev = 1);

  Vec3f next() {
    const float x = static_cast<float>(x_.next());
    const float y = static_cast<float>(y_.next());
    const float z = static_cast<float>(z_.next());
    return Vec3f(x, y, z);
  }

  void reseedRandomGenerator();

 private:
  GaussianRandomGenerator x_;
  GaussianRandomGenerator y_;
  GaussianRandomGenerator z_;
};

}  // namespace qalt
