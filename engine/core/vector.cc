/*
 * Formats a vector as text, cut off at 95 characters.
 */
#include "engine/core/vector.h"

#include <cstdio>

namespace engine {

std::string FVector::ToString() const {
  char buffer[96];
  std::snprintf(buffer, sizeof(buffer), "X=%.3f Y=%.3f Z=%.3f", X, Y, Z);
  return buffer;
}

}  // namespace engine
