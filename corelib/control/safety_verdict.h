#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "corelib/foundation/value_types.h"

// The outcome of one safety evaluation, as the multirotor API reacts to it.
namespace qalt {

// Flag set of safety checks: as the evaluator's enabled checks and as a verdict's reasons.
using SafetyReason = uint32_t;
constexpr SafetyReason kSafetyReasonNone = 0;
constexpr SafetyReason kSafetyReasonGeoFence = 1;
constexpr SafetyReason kSafetyReasonObstacle = 2;

// Side-step search of an obstacle refusal: 0 stops; other values choose where the search starts.
using AvoidanceStrategy = uint32_t;
constexpr AvoidanceStrategy kAvoidanceStop = 0;
constexpr AvoidanceStrategy kAvoidanceClosestMove = 1;
constexpr AvoidanceStrategy kAvoidanceOppositeMove = 2;

// One sector of the obstacle ring around the vehicle.
struct ObstacleInfo {
  int32_t tick = 0;
  float distance = 0;    // m
  float confidence = 0;  // 0 to 1
};

struct SafetyVerdict {
  bool is_safe = true;
  SafetyReason reason = kSafetyReasonNone;
  ObstacleInfo cur_obs;
  ObstacleInfo dest_obs;
  ObstacleInfo suggested_obs;
  Vec3f cur = Vec3f::Zero();            // m, NED
  Vec3f dest = Vec3f::Zero();           // m, NED
  Vec3f cur_dest_body = Vec3f::Zero();  // m, body frame
  std::string message;
  Vec3f suggested_vec = Vec3f::Zero();  // unit side-step direction, world frame, or zero
  float cur_risk_dist = std::numeric_limits<float>::quiet_NaN();   // m
  float dest_risk_dist = std::numeric_limits<float>::quiet_NaN();  // m
};

}  // namespace qalt
