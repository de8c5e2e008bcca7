#pragma once

#include <string>

#include "corelib/foundation/value_types.h"

namespace qalt {

// A geo fence: the volume a multirotor may move in. The shape and the meaning of its sizes
// belong to the implementation that an embedding application supplies; the safety evaluator
// only asks whether a move is allowed.
class SafetyFence {
 public:
  virtual ~SafetyFence() = default;

  // Positions in NED metres.
  virtual void setBoundary(const Vec3f& origin, float xy_length, float max_z, float min_z) = 0;
  // `in_fence`: whether the destination lies inside; `allowed`: whether the move may go ahead
  // (inside, or at least not worse off than the current position).
  virtual void checkFence(const Vec3f& cur_pos, const Vec3f& dest_pos, bool& in_fence,
                          bool& allowed) const = 0;
  virtual std::string toString() const = 0;
};

}  // namespace qalt
