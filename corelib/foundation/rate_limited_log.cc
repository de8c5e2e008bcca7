/*
 * Passes a message on only when its caller moves an atomic time mark forward; the other calls just
 * raise a counter, which the next passing message resets.
 */
#include "corelib/foundation/rate_limited_log.h"

#include <cmath>

#include "corelib/foundation/logger.h"
#include "corelib/foundation/wall_clock.h"

namespace common_utils {

namespace {

// The negated test also catches NaN, so a NaN, zero or negative interval becomes 0.
uint64_t toIntervalNs(qalt::TimeDeltaSec interval_sec) {
  if (!(interval_sec > 0)) {
    return 0;
  }
  const double ns = std::round(interval_sec * 1e9);
  return ns >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(ns);
}

}  // namespace

RateLimitedLog::RateLimitedLog(qalt::TimeDeltaSec interval_sec)
    : interval_ns_(toIntervalNs(interval_sec)) {}

bool RateLimitedLog::admit(qalt::TimePointNs wall_now) {
  qalt::TimePointNs last = last_logged_.load();
  // Only the thread that moves the mark forward logs; concurrent callers count as suppressed.
  for (;;) {
    // The first comparison keeps the unsigned subtraction from wrapping when the wall clock steps
    // back. With a 1 s interval and the mark at 5 s, 5.9 s is dropped and 6 s passes.
    const bool due = last == kNever || (wall_now >= last && wall_now - last >= interval_ns_);
    if (!due) {
      return false;
    }
    if (last_logged_.compare_exchange_weak(last, wall_now)) {
      return true;
    }
  }
}

bool RateLimitedLog::logMessage(const std::string& message, int level) {
  return logMessage(message, level, qalt::wallTimeNanos());
}

bool RateLimitedLog::logMessage(const std::string& message, int level, qalt::TimePointNs wall_now) {
  if (!admit(wall_now)) {
    ++suppressed_;
    return false;
  }
  suppressed_ = 0;
  Utils::logMessage(message, level);
  return true;
}

}  // namespace common_utils
