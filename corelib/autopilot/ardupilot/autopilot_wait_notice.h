#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "corelib/foundation/clock_types.h"

namespace qalt {

// What a person is told while a vehicle's steps wait for an autopilot that does not answer:
// one line when the wait begins (what the vehicle waits for, and where), a reminder at most
// once per interval of wall time while it lasts, and one line when the autopilot answers after
// all. The waits themselves are the caller's. Used by the one thread that steps the vehicle;
// `waiting` may be read on any thread.
class AutopilotWaitNotice {
 public:
  static constexpr TimeDeltaSec kReminderIntervalSec = 10;

  // `vehicle`: the vehicle's name; `autopilot`: what it waits for ("ArduPilot"); `where`: how
  // it reaches the autopilot, said with each line but the last. `wall_now`: wall time in
  // nanoseconds, the process's own clock by default.
  AutopilotWaitNotice(std::string vehicle, std::string autopilot, std::string where,
                      std::function<TimePointNs()> wall_now = nullptr);

  // A wait for the reply ended with none.
  void noReply();
  // The reply came.
  void replied();
  // Between a wait with no reply and the next reply.
  bool waiting() const { return waiting_.load(); }

 private:
  const std::string vehicle_;
  const std::string autopilot_;
  const std::string where_;
  const std::function<TimePointNs()> wall_now_;
  std::atomic<bool> waiting_{false};
  TimePointNs since_ = 0;
  TimePointNs last_told_ = 0;
};

}  // namespace qalt
