#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corelib/foundation/value_types.h"

namespace qalt {

// One static mesh's geometry as the level holds it. Unlike the rest of the API this stays in
// the engine frame: centimetres, engine axes, the engine's quaternion.
struct MeshBuffers {
  Vec3f position = Vec3f::Zero();
  Quatf orientation = Quatf::Identity();
  std::vector<float> vertices;  // x, y, z per vertex, world space
  std::vector<int32_t> indices;
  std::string name;  // lower-cased, after the process-wide mesh naming method
};

}  // namespace qalt
