#pragma once

#include <string>

#include "corelib/control/safety_verdict.h"
#include "corelib/foundation/value_types.h"

// Text forms of the safety records, as the evaluator logs them and a caller shows them.
namespace qalt {

// "[x, y, z]" with %f fields.
std::string vectorText(const Vec3f& v);
// "[w, x, y, z]-[pitch, roll, yaw]", the angles in radians.
std::string quaternionText(const Quatf& q);
// "Obs: tick=..., distance=..., confidence=..."
std::string obstacleText(const ObstacleInfo& obstacle);
// "SafetyEval: is_safe=..., reason=..., ..., message=..."
std::string verdictText(const SafetyVerdict& verdict);

}  // namespace qalt
