#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "corelib/foundation/clock_types.h"

namespace common_utils {

// Lets per-step code report a recurring problem without flooding the log: at most one message per
// interval of wall time passes to `Utils::logMessage`, unchanged; the rest are counted and
// dropped. Keep one instance per call site (a member or a function-local static). Thread-safe.
class RateLimitedLog {
 public:
  explicit RateLimitedLog(qalt::TimeDeltaSec interval_sec = 1.0);

  // Logs the message unless one passed less than the interval ago. Returns whether it logged.
  bool logMessage(const std::string& message, int level);
  // The same at a given wall time (nanoseconds), for callers that already hold one.
  bool logMessage(const std::string& message, int level, qalt::TimePointNs wall_now);

  // Messages dropped since the last one that passed.
  uint64_t suppressedCount() const { return suppressed_.load(); }

 private:
  bool admit(qalt::TimePointNs wall_now);

  static constexpr qalt::TimePointNs kNever = UINT64_MAX;

  const uint64_t interval_ns_;
  std::atomic<qalt::TimePointNs> last_logged_{kNever};
  std::atomic<uint64_t> suppressed_{0};
};

}  // namespace common_utils
