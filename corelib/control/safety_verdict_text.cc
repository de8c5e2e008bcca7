/*
 * Turns the safety records into single-line text with printf-style formatting. The vector and
 * obstacle forms are the building blocks of the verdict line, while the quaternion form stands
 * apart from it and adds the Euler angles to the raw components.
 */
#include "corelib/control/safety_verdict_text.h"

#include "corelib/foundation/rotations.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {

using common_utils::Utils::formatString;

std::string vectorText(const Vec3f& v) {
  return formatString("[%f, %f, %f]", v.x(), v.y(), v.z());
}

// The angles are printed in the order toEulerAngles fills them, pitch before roll, so a reader
// must not take the first one for roll.
std::string quaternionText(const Quatf& q) {
  float pitch = 0;
  float roll = 0;
  float yaw = 0;
  toEulerAngles(q, pitch, roll, yaw);
  return formatString("[%f, %f, %f, %f]-[%f, %f, %f]", q.w(), q.x(), q.y(), q.z(), pitch, roll,
                      yaw);
}

std::string obstacleText(const ObstacleInfo& obstacle) {
  return formatString("Obs: tick=%i, distance=%f, confidence=%f", obstacle.tick, obstacle.distance,
                      obstacle.confidence);
}

// The reason prints in hex as a flag set, so fence and obstacle together (1 | 2) show as 3. A risk
// distance that was never set is still NaN and prints as such. The nested strings are temporaries
// that live until formatString returns, which keeps their c_str() pointers valid for the call.
std::string verdictText(const SafetyVerdict& verdict) {
  return formatString(
      "SafetyEval: is_safe=%i, reason=%X, cur_risk_dist=%f, dest_risk_dist=%f, "
      "suggested_vec=%s, cur=%s, dest=%s, cur_dest_body=%s, cur_obs=[%s], dest_obs=[%s], "
      "suggested_obs=[%s], message=%s",
      verdict.is_safe ? 1 : 0, verdict.reason, verdict.cur_risk_dist, verdict.dest_risk_dist,
      vectorText(verdict.suggested_vec).c_str(), vectorText(verdict.cur).c_str(),
      vectorText(verdict.dest).c_str(), vectorText(verdict.cur_dest_body).c_str(),
      obstacleText(verdict.cur_obs).c_str(), obstacleText(verdict.dest_obs).c_str(),
      obstacleText(verdict.suggested_obs).c_str(), verdict.message.c_str());
}

}  // namespace qalt
