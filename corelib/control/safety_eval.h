#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "corelib/control/multirotor_api_types.h"
#include "corelib/control/obstacle_ring.h"
#include "corelib/control/safety_eval_interface.h"
#include "corelib/control/safety_fence.h"
#include "corelib/control/safety_verdict.h"
#include "corelib/foundation/value_types.h"

namespace qalt {

// The evaluator's fixed parameters: the vehicle's move limits (it reads braking_factor,
// braking_distance_min, distance_accuracy and obs_clearance) and the half-width, in ticks, of
// the ring window looked at towards a destination.
struct SafetyEvalParams {
  MoveLimits limits;
  int32_t obs_window = 0;
};

// Decides whether a multirotor may move towards a destination. Two checks, chosen by the
// enabled reasons: the geo fence (flag 1) and the obstacle ring (flag 2). An obstacle refusal
// may carry a side-step direction found by searching the ring for the nearest free sector.
// Nothing is thrown: refusals are reported in the verdict, and the vehicle API turns them into
// a side-step or an UnsafeMoveException.
//
// The multirotor API evaluates on its command thread; the settings may change from another
// thread, and the ring is fed by its owner under the ring's own lock. The fence is only called
// under the evaluator's fence lock, so a boundary set on one thread never changes under a check
// running on another, and a fence implementation needs no lock of its own.
class SafetyEval : public SafetyEvalInterface {
 public:
  // Starts with the fence check only and no side-step. Throws std::invalid_argument when the
  // fence or the ring is null.
  SafetyEval(const SafetyEvalParams& params, std::shared_ptr<SafetyFence> fence,
             std::shared_ptr<ObstacleRing> ring);

  // Positions in NED metres; the orientation rotates body to world. A velocity becomes a
  // destination at its braking distance ahead (the current position below distance_accuracy).
  SafetyVerdict evalVelocity(const Vec3f& cur_pos, const Vec3f& velocity,
                             const Quatf& orientation) override;
  // As `evalVelocity` for (vx, vy, 0), with the destination's z replaced by z.
  SafetyVerdict evalVelocityZ(const Vec3f& cur_pos, float vx, float vy, float z,
                              const Quatf& orientation) override;
  SafetyVerdict evalDestination(const Vec3f& dest_pos, const Vec3f& cur_pos,
                                const Quatf& orientation) override;
  // The position as both destination and current position: only the fence and the current
  // obstacle risk can refuse.
  SafetyVerdict evalPosition(const Vec3f& position, const Quatf& orientation);

  void setSafety(const SafetyReason& enable_reasons, float obs_clearance,
                 AvoidanceStrategy obs_strategy, const Vec3f& origin, float xy_length, float max_z,
                 float min_z) override;
  void setObsStrategy(AvoidanceStrategy obs_strategy);
  AvoidanceStrategy getObsStrategy() const override { return obs_strategy_.load(); }
  SafetyReason getEnableReasons() const { return enable_reasons_.load(); }
  float getObsClearance() const { return obs_clearance_.load(); }

 private:
  SafetyVerdict isSafeDestination(const Vec3f& dest_pos, const Vec3f& cur_pos,
                                  const Quatf& orientation) const;
  void checkFence(SafetyVerdict& verdict) const;
  void checkCurrentPosition(SafetyVerdict& verdict) const;
  void suggestVector(SafetyVerdict& verdict, const Quatf& orientation) const;
  // The clearance kept from an obstacle, widened for readings of low confidence.
  float adjustClearance(float confidence) const;
  Vec3f destinationFromVelocity(const Vec3f& cur_pos, const Vec3f& velocity) const;

  const SafetyEvalParams params_;
  std::atomic<float> obs_clearance_;
  // Guards every call into the fence.
  mutable std::mutex fence_mutex_;
  std::shared_ptr<SafetyFence> fence_;
  std::shared_ptr<ObstacleRing> ring_;
  std::atomic<SafetyReason> enable_reasons_{kSafetyReasonGeoFence};
  std::atomic<AvoidanceStrategy> obs_strategy_{kAvoidanceStop};
};

}  // namespace qalt
