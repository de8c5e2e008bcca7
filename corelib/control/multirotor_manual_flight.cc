// Manual flight from remote-control sticks and the estimation of stick trims.

#include <mutex>

#include "corelib/control/manual_sticks.h"
#include "corelib/control/multirotor_api_base.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {

using common_utils::Utils::formatString;
using common_utils::Utils::logMessage;

bool MultirotorApiBase::moveByManual(float vx_max, float vy_max, float z_span, float duration,
                                     DrivetrainKind drivetrain, const YawTarget& yaw) {
  const char* name = "moveByManual";
  requireFinite(name, "vx_max", vx_max);
  requireFinite(name, "vy_max", vy_max);
  requireFinite(name, "z_span", z_span);
  requireFinite(name, "duration", duration);
  requireFinite(name, yaw);
  SingleTaskCall lock(this);
  if (duration <= 0) {
    return true;
  }

  // Every period's velocity is turned with the heading at the start, not the current one.
  const Quatf start_orientation = getKinematicsEstimated().orientation;
  Waiter waiter(getControlPeriod(), duration, &cancel_flag_);
  do {
    const RCData rc = readRCData();
    const TimePointNs now = getClock()->nowNanos();
    if (isRcDataUsable(rc, now)) {
      RCData trims;
      {
        std::lock_guard<std::mutex> lock(rc_trims_mutex_);
        trims = rc_trims_;
      }
      ManualCommand command = mapManualSticks(rc, trims, vx_max, vy_max, z_span, start_orientation,
                                              getPosition().z(), yaw);
      command.yaw = adjustYaw(command.velocity, drivetrain, command.yaw);
      try {
        checkedCommandVelocityZ(command.velocity.x(), command.velocity.y(), command.z, command.yaw);
      } catch (const UnsafeMoveException& e) {
        // The safety reaction has already stopped the vehicle; manual flight goes on.
        logMessage(formatString("Safety violation: %s", e.verdict.message.c_str()), -1);
      }
    } else {
      logMessage(formatString("RCData had too old timestamp: %f", rcDataAge(rc, now)), -1);
    }
  } while (waiter.waitNextPeriod());
  return waiter.hasTimedOut();
}

RCData MultirotorApiBase::estimateRCTrims(float trimduration, float min_count_for_trim,
                                          float max_trim) {
  const char* name = "estimateRCTrims";
  requireFinite(name, "trimduration", trimduration);
  requireFinite(name, "min_count_for_trim", min_count_for_trim);
  requireFinite(name, "max_trim", max_trim);

  // No command guard: estimating trims neither stops a running command nor is stopped by a
  // newer one, though it ends early when a cancel is raised.
  {
    std::lock_guard<std::mutex> lock(rc_trims_mutex_);
    rc_trims_ = RCData();
  }
  RcTrimEstimator estimator;
  Waiter waiter(getControlPeriod(), trimduration, &cancel_flag_);
  do {
    estimator.add(readRCData());
  } while (waiter.waitNextPeriod());
  const RCData trims = estimator.finish(min_count_for_trim, max_trim);
  std::lock_guard<std::mutex> lock(rc_trims_mutex_);
  rc_trims_ = trims;
  return trims;
}

}  // namespace qalt
