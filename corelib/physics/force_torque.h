#pragma once

#include "corelib/foundation/value_types.h"

namespace qalt {

// A force (N) and a torque (N m); the frame is given where each is used.
struct ForceTorque {
  Vec3f force = Vec3f::Zero();
  Vec3f torque = Vec3f::Zero();

  // The shared all-zero value used to clear sums and force points.
  static const ForceTorque& zero();
};

}  // namespace qalt
