#pragma once

#include "corelib/control/multirotor_api_types.h"
#include "corelib/foundation/clock_types.h"
#include "corelib/foundation/rc_data.h"
#include "corelib/foundation/value_types.h"

// Remote-control sticks as manual flight reads them: freshness of a record, the mapping of
// sticks to a velocity, an altitude and a yaw, and the averaging of sticks at rest into trims.
// Stick values run to +-10000.
namespace qalt {

// Full stick deflection.
constexpr float kStickScale = 10000;

// Seconds from the record's time stamp to `now` (the difference taken as unsigned
// nanoseconds, so a stamp in the future reads as very old).
double rcDataAge(const RCData& rc, TimePointNs now);
// A valid record that is unstamped (time stamp 0) or at most 0.1 s old.
bool isRcDataUsable(const RCData& rc, TimePointNs now);

// What one period of manual flight commands.
struct ManualCommand {
  Vec3f velocity = Vec3f::Zero();  // world frame, m/s
  float z = 0;                     // NED m
  YawTarget yaw;
};

// Maps the sticks, less the trims when those are valid. Velocity: x = pitch * vy_max and
// y = roll * vx_max (per full stick; note the crossed limits), rotated by the inverse of the
// start orientation and sent as a world velocity. The throttle stick offsets `current_z` by up
// to `z_span`; the yaw stick adds up to 100 to the given yaw or rate. The drivetrain's yaw rule
// is left to the caller.
ManualCommand mapManualSticks(const RCData& rc, const RCData& trims, float vx_max, float vy_max,
                              float z_span, const Quatf& start_orientation, float current_z,
                              const YawTarget& yaw);

// Sums valid stick readings and turns them into trims.
class RcTrimEstimator {
 public:
  // Counts a valid reading; others are ignored.
  void add(const RCData& rc);
  // The averages, valid only with at least `min_count` readings and every average within
  // `max_trim`; logs why trims are not valid and the trims themselves.
  RCData finish(float min_count, float max_trim) const;

  float count() const { return count_; }

 private:
  RCData sums_;
  float count_ = 0;
};

}  // namespace qalt
