/*
 * Judges whether a destination is acceptable, given a geo fence and a ring of obstacle distances,
 * and for obstacle refusals looks for a direction to go instead. Velocities are first turned into
 * a point a braking distance ahead, so all the evaluations end in isSafeDestination. There one
 * verdict passes through the fence check, the obstacle check and the suggestion, each adding its
 * findings. Risk is the wanted clearance minus the room left, so a positive value means too close.
 */
#include "corelib/control/safety_eval.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "corelib/control/flight_debug_log.h"
#include "corelib/control/safety_verdict_text.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/rotations.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {
namespace {

using common_utils::Utils::formatString;
using common_utils::Utils::logMessage;

// Extra clearance, in metres, for a reading of zero confidence.
constexpr float kUncertainClearance = 3.2f;
constexpr float kTwoPi = 6.2831855f;

Vec3f bodyToWorld(const Vec3f& v, const Quatf& orientation) {
  return rotateByQuaternion(v, orientation.conjugate(), true);
}

}  // namespace

SafetyEval::SafetyEval(const SafetyEvalParams& params, std::shared_ptr<SafetyFence> fence,
                       std::shared_ptr<ObstacleRing> ring)
    : params_(params),
      obs_clearance_(params.limits.obs_clearance),
      fence_(std::move(fence)),
      ring_(std::move(ring)) {
  // The members are tested because the parameters have been moved from and are null by now.
  if (fence_ == nullptr) {
    throw std::invalid_argument("SafetyEval: the geo fence must not be null");
  }
  if (ring_ == nullptr) {
    throw std::invalid_argument("SafetyEval: the obstacle ring must not be null");
  }
  if (flightDebugEnabled()) {
    logFlightDebug(formatString("enable_reasons: %X, obs_strategy=%X", enable_reasons_.load(),
                                obs_strategy_.load()));
  }
}

// ---- Settings ----

void SafetyEval::setSafety(const SafetyReason& enable_reasons, float obs_clearance,
                           AvoidanceStrategy obs_strategy, const Vec3f& origin, float xy_length,
                           float max_z, float min_z) {
  // One NaN among the six values leaves the whole fence as it was; the clearance has its own NaN
  // test, while reasons and strategy are replaced on every call.
  const bool fence_given = !std::isnan(origin.x()) && !std::isnan(origin.y()) &&
                           !std::isnan(origin.z()) && !std::isnan(xy_length) &&
                           !std::isnan(max_z) && !std::isnan(min_z);
  if (fence_given) {
    std::lock_guard<std::mutex> lock(fence_mutex_);
    fence_->setBoundary(origin, xy_length, max_z, min_z);
  }
  if (!std::isnan(obs_clearance)) {
    obs_clearance_.store(obs_clearance);
  }
  enable_reasons_.store(enable_reasons);
  obs_strategy_.store(obs_strategy);
  if (flightDebugEnabled()) {
    logFlightDebug(formatString("obs_strategy=%X", obs_strategy));
    logFlightDebug(formatString("enable_reasons: %X", enable_reasons));
  }
}

void SafetyEval::setObsStrategy(AvoidanceStrategy obs_strategy) {
  obs_strategy_.store(obs_strategy);
  if (flightDebugEnabled()) {
    logFlightDebug(formatString("obs_strategy=%X", obs_strategy));
  }
}

// ---- Evaluations ----

SafetyVerdict SafetyEval::evalVelocity(const Vec3f& cur_pos, const Vec3f& velocity,
                                       const Quatf& orientation) {
  return isSafeDestination(destinationFromVelocity(cur_pos, velocity), cur_pos, orientation);
}

SafetyVerdict SafetyEval::evalVelocityZ(const Vec3f& cur_pos, float vx, float vy, float z,
                                        const Quatf& orientation) {
  // Only the horizontal speed sets the distance looked ahead; the commanded height replaces z
  // afterwards, however far away it is.
  Vec3f dest_pos = destinationFromVelocity(cur_pos, Vec3f(vx, vy, 0));
  dest_pos.z() = z;
  return isSafeDestination(dest_pos, cur_pos, orientation);
}

SafetyVerdict SafetyEval::evalDestination(const Vec3f& dest_pos, const Vec3f& cur_pos,
                                          const Quatf& orientation) {
  return isSafeDestination(dest_pos, cur_pos, orientation);
}

SafetyVerdict SafetyEval::evalPosition(const Vec3f& position, const Quatf& orientation) {
  return isSafeDestination(position, position, orientation);
}

SafetyVerdict SafetyEval::isSafeDestination(const Vec3f& dest_pos, const Vec3f& cur_pos,
                                            const Quatf& orientation) const {
  SafetyVerdict verdict;
  verdict.dest = dest_pos;
  verdict.cur = cur_pos;
  // Loaded once, so that both checks below go by the same set of reasons.
  const SafetyReason enable_reasons = enable_reasons_.load();
  if ((enable_reasons & kSafetyReasonGeoFence) != 0) {
    checkFence(verdict);
  }
  if ((enable_reasons & kSafetyReasonObstacle) == 0) {
    return verdict;
  }

  const Vec3f cur_dest = dest_pos - cur_pos;
  const float cur_dest_norm = cur_dest.norm();
  if (params_.limits.distance_accuracy > cur_dest_norm) {
    // Too near to have a direction: only the risk where the vehicle stands counts.
    verdict.dest_risk_dist = std::numeric_limits<float>::quiet_NaN();
    checkCurrentPosition(verdict);
  } else {
    // The ring is laid out in the body frame, so the offset must be turned into it before its
    // angle can pick a tick. That tick may be negative; the ring wraps it.
    verdict.cur_dest_body = worldToBodyFrame(cur_dest, orientation);
    const float angle = std::atan2(verdict.cur_dest_body.y(), verdict.cur_dest_body.x());
    const int32_t tick = ring_->angleToTick(angle);
    verdict.dest_obs = ring_->getMinDistance(tick - params_.obs_window, tick + params_.obs_window);
    // A clearance of 2 m at full confidence, 5 m to fly and an obstacle at 6 m give 2 + 5 - 6 = 1,
    // a risk. An obstacle at 8 m gives -1, and the current position is not looked at.
    verdict.dest_risk_dist =
        adjustClearance(verdict.dest_obs.confidence) + cur_dest_norm - verdict.dest_obs.distance;
    if (verdict.dest_risk_dist >= 0) {
      checkCurrentPosition(verdict);
    }
  }

  // The obstacle reason is set only in checkCurrentPosition, so cur_obs is filled in by the time
  // suggestVector starts from it. A refusal by the fence alone gets no suggestion.
  if (!verdict.is_safe && (verdict.reason & kSafetyReasonObstacle) != 0) {
    suggestVector(verdict, orientation);
    logMessage(
        formatString("isSafeDestination: cur_dest_norm=%f, result=%s, quaternion=%s", cur_dest_norm,
                     verdictText(verdict).c_str(), quaternionText(orientation).c_str()),
        0);
  }
  return verdict;
}

void SafetyEval::checkFence(SafetyVerdict& verdict) const {
  bool in_fence = false;
  bool allowed = false;
  // Held until the message is built, so the fence text describes the boundary that was tested.
  std::lock_guard<std::mutex> lock(fence_mutex_);
  fence_->checkFence(verdict.cur, verdict.dest, in_fence, allowed);
  if (!allowed) {
    verdict.is_safe = false;
    verdict.reason |= kSafetyReasonGeoFence;
    verdict.message += formatString(
        "Destination %s is outside geo fence and is worse off than current %s in geofence=[%s]",
        vectorText(verdict.dest).c_str(), vectorText(verdict.cur).c_str(),
        fence_->toString().c_str());
  }
}

void SafetyEval::checkCurrentPosition(SafetyVerdict& verdict) const {
  verdict.cur_obs = ring_->getMinDistanceAll();
  const float cur_risk = adjustClearance(verdict.cur_obs.confidence) - verdict.cur_obs.distance;
  verdict.cur_risk_dist = cur_risk;
  // Without a direction, doubling makes the difference below equal to cur_risk itself: standing
  // 0.5 m too close is refused at an accuracy of 0.1 m. With a direction, going from risk 1 to 0.5
  // gives -0.5 and passes, which lets a vehicle leave a tight spot.
  const float dest_risk =
      std::isnan(verdict.dest_risk_dist) ? 2 * cur_risk : verdict.dest_risk_dist;
  // Refused when the destination is riskier than where the vehicle stands by more than the
  // distance accuracy.
  if (!(params_.limits.distance_accuracy >= dest_risk - cur_risk)) {
    verdict.is_safe = false;
    verdict.reason |= kSafetyReasonObstacle;
    verdict.message += "Current position is safer";
  }
}

void SafetyEval::suggestVector(SafetyVerdict& verdict, const Quatf& orientation) const {
  verdict.suggested_vec = Vec3f::Zero();
  const AvoidanceStrategy strategy = obs_strategy_.load();
  if (strategy == kAvoidanceStop) {
    return;
  }
  const int32_t ticks = ring_->ticks();
  int32_t start = 0;
  if (strategy == kAvoidanceClosestMove) {
    start = verdict.cur_obs.tick;
  } else if (strategy == kAvoidanceOppositeMove) {
    // May pass the end of the ring: with 8 ticks, 6 + 4 = 10, which the ring reads as 2.
    start = verdict.cur_obs.tick + ticks / 2;
  }
  const int32_t half = ticks / 2;

  // Walk outwards from the start on both sides until one side finds a free sector.
  int32_t right = start;
  int32_t left = start;
  ObstacleInfo right_obs;
  ObstacleInfo left_obs;
  float right_risk = 0;
  float left_risk = 0;
  while (true) {
    // A blind tick is widened to its neighbours here, so the reported tick can differ from the one
    // asked for; the angle below is therefore taken from the reading.
    right_obs = ring_->getMinDistance(right, right);
    left_obs = ring_->getMinDistance(left, left);
    right_risk = adjustClearance(right_obs.confidence) - right_obs.distance;
    left_risk = adjustClearance(left_obs.confidence) - left_obs.distance;
    if (right_risk <= 0 || left_risk <= 0) {
      break;
    }
    ++right;
    --left;
    // With 8 ticks, offsets 0 to 4 on both sides cover the full circle. If no sector is free,
    // suggested_vec stays zero, as with the stop strategy.
    if (right - start > half) {
      return;
    }
  }

  // The side with the lower risk wins, the left one on a tie.
  const ObstacleInfo& chosen = left_risk > right_risk ? right_obs : left_obs;
  verdict.suggested_obs = chosen;
  const float angle = static_cast<float>(chosen.tick) * kTwoPi / static_cast<float>(ticks);
  const Vec3f body_dir = Vec3f(std::cos(angle), std::sin(angle), 0).normalized();
  verdict.suggested_vec = bodyToWorld(body_dir, orientation);
  logMessage(
      formatString("right_risk_dist=%f, left_risk_dist=%f, suggested_tick=%i, suggested_angle=%f",
                   right_risk, left_risk, chosen.tick, angle),
      0);
}

// ---- Helpers ----

float SafetyEval::adjustClearance(float confidence) const {
  // Confidence 0.5 adds 1.6 m, so a clearance of 2 m becomes 3.6 m; full confidence adds nothing.
  const float additional = (1 - confidence) * kUncertainClearance;
  if (additional != 0 && flightDebugEnabled()) {
    logFlightDebug(formatString("additional_clearance=%f", additional));
  }
  return obs_clearance_.load() + additional;
}

Vec3f SafetyEval::destinationFromVelocity(const Vec3f& cur_pos, const Vec3f& velocity) const {
  const float speed = velocity.norm();
  // A zero speed has no direction, even with a distance accuracy of 0.
  if (speed >= params_.limits.distance_accuracy && speed > 0) {
    // With a minimum of 1 m and a factor of 2, speed 3 looks 6 m ahead, while speed 0.4 gives 0.8
    // and is raised to 1.
    const float distance =
        std::max(params_.limits.braking_distance_min, speed * params_.limits.braking_factor);
    return cur_pos + velocity / speed * distance;
  }
  // Too slow to count as moving: for evalVelocity the destination equals the current position,
  // while evalVelocityZ still puts its own height on it.
  return cur_pos;
}

}  // namespace qalt
