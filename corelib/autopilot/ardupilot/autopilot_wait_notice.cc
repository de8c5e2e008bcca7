/*
 * Reduces a stream of answered and unanswered waits to a few log lines. The waiting flag is the
 * state: noReply sets it, replied clears it, and the two stored times have meaning only while it
 * is set. Those times belong to the stepping thread; the flag is atomic because other threads read
 * it.
 */
#include "corelib/autopilot/ardupilot/autopilot_wait_notice.h"

#include <utility>

#include "corelib/foundation/logger.h"
#include "corelib/foundation/string_utils.h"
#include "corelib/foundation/wall_clock.h"

namespace qalt {

using common_utils::Utils::formatString;
using common_utils::Utils::logMessage;

namespace {

constexpr TimePointNs kNanosPerSecond = 1000000000;

// Rounds down: 1.9 s is told as 1 s.
int wholeSeconds(TimePointNs from, TimePointNs to) {
  return static_cast<int>((to - from) / kNanosPerSecond);
}

}  // namespace

AutopilotWaitNotice::AutopilotWaitNotice(std::string vehicle, std::string autopilot,
                                         std::string where, std::function<TimePointNs()> wall_now)
    : vehicle_(std::move(vehicle)),
      autopilot_(std::move(autopilot)),
      where_(std::move(where)),
      wall_now_(wall_now ? std::move(wall_now) : std::function<TimePointNs()>(wallTimeNanos)) {}

void AutopilotWaitNotice::noReply() {
  const TimePointNs now = wall_now_();
  if (!waiting_.load()) {
    since_ = last_told_ = now;
    // Waiting is what an autopilot link does until the autopilot runs: no fault of the run.
    // Told before it is shown, so whoever sees the vehicle held up finds the notice logged.
    logMessage(
        formatString("Vehicle \"%s\" waits for %s: %s; its steps wait until %s answers",
                     vehicle_.c_str(), autopilot_.c_str(), where_.c_str(), autopilot_.c_str()),
        0);
    waiting_ = true;
    return;
  }
  // Measured from the last line told, not from the start of the wait, so calls every 100 ms still
  // give one reminder per interval.
  if (now - last_told_ < static_cast<TimePointNs>(kReminderIntervalSec * kNanosPerSecond)) {
    return;
  }
  last_told_ = now;
  logMessage(formatString("Vehicle \"%s\" still waits for %s, for %d s now: %s", vehicle_.c_str(),
                          autopilot_.c_str(), wholeSeconds(since_, now), where_.c_str()),
             0);
}

void AutopilotWaitNotice::replied() {
  // Reads and clears the flag in one step; a reply with no unanswered wait before it logs nothing.
  if (!waiting_.exchange(false)) {
    return;
  }
  logMessage(formatString("Vehicle \"%s\": %s answered after %d s", vehicle_.c_str(),
                          autopilot_.c_str(), wholeSeconds(since_, wall_now_())),
             0);
}

}  // namespace qalt
