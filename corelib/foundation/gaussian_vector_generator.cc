/*
 * Seeds each axis differently, so the axes do not repeat one another's draws, and rewinds all
 * three together to keep them in step.
 */
#include "corelib/foundation/gaussian_vector_generator.h"

namespace qalt {

GaussianVectorGenerator::GaussianVectorGenerator(double mean, double stddev)
    : x_(mean, stddev, GaussianSeed::kAxisX),
      y_(mean, stddev, GaussianSeed::kAxisY),
      z_(mean, stddev, GaussianSeed::kAxisZ) {}

void GaussianVectorGenerator::reseedRandomGenerator() {
  x_.reseedRandomGenerator();
  y_.reseedRandomGenerator();
  z_.reseedRandomGenerator();
}

}  // namespace qalt
