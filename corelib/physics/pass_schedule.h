#pragma once

#include <algorithm>
#include <cstdint>

namespace qalt {

// When the passes of a loop with a fixed period are due (nanoseconds of one monotonic clock).
// Passes are due one period apart from the start. A late pass (a slow pass, a lock held
// elsewhere, a late wake) is made up by the ones after it, which still begin at least half a
// period apart, so the threads that act between passes get their turn, until the passes are on
// the schedule again; only a lag longer than `max_lag_ns` (and than two periods) is dropped
// instead (a stopped process, a debugger). Time that owes no passes (a pause, a hold) moves the
// schedule on. One thread's.
class PassSchedule {
 public:
  PassSchedule(uint64_t period_ns, uint64_t max_lag_ns, uint64_t start_ns)
      : period_ns_(period_ns),
        max_lag_ns_(std::max(max_lag_ns, 2 * period_ns)),
        on_schedule_(start_ns + period_ns),
        not_before_(start_ns) {}

  // The earliest time the next pass may begin.
  uint64_t due() const { return std::max(on_schedule_, not_before_); }

  // A pass began at `began_ns` and ended at `ended_ns`.
  void passed(uint64_t began_ns, uint64_t ended_ns) {
    on_schedule_ += period_ns_;
    if (ended_ns > on_schedule_ + max_lag_ns_)
      on_schedule_ = ended_ns;
    not_before_ = began_ns + period_ns_ / 2;
  }

  // Whether a pass begun at `now_ns` is a whole period or more behind the schedule, so that
  // passes are owed beyond it: the lag a busy machine leaves, which only more hands make up.
  bool behind(uint64_t now_ns) const { return now_ns >= on_schedule_ + period_ns_; }

  // No pass is owed for the time before `now_ns`.
  void owesNothingBefore(uint64_t now_ns) { on_schedule_ = std::max(on_schedule_, now_ns); }

 private:
  const uint64_t period_ns_;
  const uint64_t max_lag_ns_;
  // When the next pass is due by the schedule, and when the last pass lets it begin.
  uint64_t on_schedule_;
  uint64_t not_before_;
};

}  // namespace qalt
