#include "corelib/foundation/scalable_clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>

#include "corelib/foundation/string_utils.h"
#include "corelib/foundation/wall_clock.h"

namespace qalt {

namespace {

double checkedScale(double scale) {
  if (!(std::isfinite(scale) && scale > 0)) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "ScalableClock scale %g is not valid; expected a positive, finite ratio of wall time to "
        "clock time",
        scale));
  }
  return scale;
}

double checkedLatency(double latency) {
  if (!std::isfinite(latency)) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "ScalableClock latency %g is not valid; expected a finite number of seconds", latency));
  }
  return latency;
}

// anchor + delta_ns, clamped to the range of TimePointNs.
TimePointNs addSaturated(TimePointNs anchor, double delta_ns) {
  if (delta_ns >= 0) {
    const double room = static_cast<double>(UINT64_MAX - anchor);
    return delta_ns >= room ? UINT64_MAX : anchor + static_cast<TimePointNs>(delta_ns);
  }
  const double back = -delta_ns;
  return back >= static_cast<double>(anchor) ? 0 : anchor - static_cast<TimePointNs>(back);
}

}  // namespace

ScalableClock::ScalableClock(double scale, double latency)
    : ScalableClock(scale, latency, &wallTimeNanos) {}

ScalableClock::ScalableClock(double scale, double latency, WallTimeSource wall_time)
    : scale_(checkedScale(scale)),
      latency_(checkedLatency(latency)),
      offset_ns_((scale_ - 1) * latency_ * 1e9),
      wall_time_(std::move(wall_time)),
      wall_anchor_(wall_time_()),
      start_(clockTimeAt(wall_anchor_)) {}

TimePointNs ScalableClock::clockTimeAt(TimePointNs wall) const {
  if (offset_ns_ == 0 && scale_ == 1) {
    return wall;
  }
  // Scaling only the time since construction keeps the product far from the 64-bit limit.
  const double since_anchor = wall >= wall_anchor_ ? static_cast<double>(wall - wall_anchor_)
                                                   : -static_cast<double>(wall_anchor_ - wall);
  return addSaturated(wall_anchor_, (since_anchor + offset_ns_) / scale_);
}

TimePointNs ScalableClock::nowNanos() const {
  return clockTimeAt(runningWall());
}

TimePointNs ScalableClock::runningWall() const {
  // The wall is read inside the checked span too: a reading from before a pause paired with the
  // excluded time after the resume would put the clock back.
  while (true) {
    const uint64_t before = pause_sequence_.load();
    if ((before & 1) == 0) {
      const TimePointNs paused_wall = paused_wall_.load();
      const TimePointNs excluded = excluded_ns_.load();
      const TimePointNs wall = paused_wall != 0 ? paused_wall : wall_time_() - excluded;
      if (pause_sequence_.load() == before) {
        return wall;
      }
    }
    std::this_thread::yield();
  }
}

void ScalableClock::setPaused(bool paused) {
  std::lock_guard<std::mutex> guard(pause_mutex_);
  if (paused == isPaused()) {
    return;
  }
  ++pause_sequence_;
  const TimePointNs excluded = excluded_ns_.load();
  const TimePointNs wall = wall_time_();
  if (paused) {
    // Never 0, which means running.
    paused_wall_ = std::max<TimePointNs>(wall - excluded, 1);
  } else {
    excluded_ns_ = wall - paused_wall_.load();
    paused_wall_ = 0;
  }
  ++pause_sequence_;
  notifyWaits();
}

std::chrono::nanoseconds ScalableClock::wakeAfter(TimePointNs until) const {
  if (isPaused()) {
    return std::chrono::nanoseconds::max();
  }
  const TimePointNs now = nowNanos();
  if (now >= until) {
    return std::chrono::nanoseconds(0);
  }
  // A little past the moment, so the reading after the sleep finds the clock there; capped (a
  // few years) so the conversion cannot overflow.
  const double wall_ns = std::min(static_cast<double>(until - now) * scale_ + 1000, 1e17);
  return std::chrono::nanoseconds(static_cast<int64_t>(wall_ns));
}

TimeDeltaSec ScalableClock::sleepFor(TimeDeltaSec duration) {
  if (duration > 0.002) {
    // Capped (about three years) so the conversion to the steady clock's ticks cannot overflow.
    constexpr double kMaxSleepSec = 1e8;
    const double wall_sec = std::min(toWallDelta(duration), kMaxSleepSec);
    std::this_thread::sleep_for(std::chrono::duration<double>(wall_sec));
    return duration;
  }
  return ClockBase::sleepFor(duration);
}

}  // namespace qalt
