#pragma once

#include <cstdint>
#include <string>

#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// The last collision of a body, as the engine side reports it. Vectors in the world NED frame.
struct CollisionInfo {
  bool has_collided = false;
  Vec3f normal = Vec3f::Zero();        // unit surface normal at the hit
  Vec3f impact_point = Vec3f::Zero();  // m
  Vec3f position = Vec3f::Zero();      // m, where the body was at the hit
  float penetration_depth = 0;         // m
  TimePointNs time_stamp = 0;
  int32_t collision_count = 0;  // hits recorded for the vehicle so far
  std::string object_name;      // "(null)" when the engine gives none
  int32_t object_id = -1;       // segmentation id of the other mesh; -1 when none
};

}  // namespace qalt
