#include "corelib/control/manual_sticks.h"

#include "corelib/foundation/logger.h"
#include "corelib/foundation/rotations.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {
namespace {

using common_utils::Utils::formatString;
using common_utils::Utils::logMessage;

// Oldest usable record, in seconds; a float limit compared in double precision.
constexpr float kMaxRcAgeSec = 0.1f;
// Yaw degrees (or degrees per second) at full yaw stick.
constexpr float kYawStickRange = 100;

}  // namespace

double rcDataAge(const RCData& rc, TimePointNs now) {
  return static_cast<double>(static_cast<TimePointNs>(now - rc.timestamp)) / 1e9;
}

bool isRcDataUsable(const RCData& rc, TimePointNs now) {
  return rc.is_valid &&
         (rc.timestamp == 0 || rcDataAge(rc, now) <= static_cast<double>(kMaxRcAgeSec));
}

ManualCommand mapManualSticks(const RCData& rc, const RCData& trims, float vx_max, float vy_max,
                              float z_span, const Quatf& start_orientation, float current_z,
                              const YawTarget& yaw) {
  RCData sticks = rc;
  if (trims.is_valid) {
    sticks -= trims;
  }
  ManualCommand command;
  // The pitch stick is scaled by vy_max and the roll stick by vx_max: the limits are crossed
  // over, and callers rely on that pairing.
  const Vec3f stick_velocity(sticks.pitch * vy_max / kStickScale,
                             sticks.roll * vx_max / kStickScale, 0);
  command.velocity = worldToBodyFrame(stick_velocity, start_orientation);
  command.yaw = YawTarget(yaw.is_rate, sticks.yaw * kYawStickRange / kStickScale + yaw.yaw_or_rate);
  command.z = current_z + sticks.throttle / kStickScale * z_span;
  return command;
}

void RcTrimEstimator::add(const RCData& rc) {
  if (rc.is_valid) {
    sums_ += rc;
    count_ += 1;
  }
}

RCData RcTrimEstimator::finish(float min_count, float max_trim) const {
  RCData trims = sums_;
  trims.is_valid = true;
  if (count_ < min_count) {
    trims.is_valid = false;
    logMessage("Cannot compute RC trim because too few readings received", -1);
  }
  trims /= count_;
  if (trims.isAnyMoreThan(max_trim)) {
    trims.is_valid = false;
    logMessage(formatString("RC trims does not seem to be valid: %s", trims.toString().c_str()),
               -1);
  }
  logMessage(formatString("RCData Trims: %s", trims.toString().c_str()), 0);
  return trims;
}

}  // namespace qalt
