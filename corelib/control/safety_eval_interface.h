#pragma once

#include <cstdint>

#include "corelib/control/safety_verdict.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// What the multirotor API asks of its safety evaluator: a verdict for each kind of move and the
// evaluator's settings. The evaluator itself (fence, obstacle ring, side-step search) implements
// this. The API calls it from the command thread, inside its command guard.
class SafetyEvalInterface {
 public:
  virtual ~SafetyEvalInterface() = default;

  // Positions in NED metres, velocities in m/s; the orientation rotates body to world.
  virtual SafetyVerdict evalVelocity(const Vec3f& cur_pos, const Vec3f& velocity,
                                     const Quatf& orientation) = 0;
  virtual SafetyVerdict evalVelocityZ(const Vec3f& cur_pos, float vx, float vy, float z,
                                      const Quatf& orientation) = 0;
  virtual SafetyVerdict evalDestination(const Vec3f& dest_pos, const Vec3f& cur_pos,
                                        const Quatf& orientation) = 0;

  // Sets the fence (unless any of origin, xy_length, max_z, min_z is NaN), the obstacle clearance
  // (unless NaN), the enabled checks and the avoidance strategy, and logs the last two.
  virtual void setSafety(const SafetyReason& enable_reasons, float obs_clearance,
                         AvoidanceStrategy obs_strategy, const Vec3f& origin, float xy_length,
                         float max_z, float min_z) = 0;
  virtual AvoidanceStrategy getObsStrategy() const = 0;
};

}  // namespace qalt
