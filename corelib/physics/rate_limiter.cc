/*
 * Opens for a single update once enough time has passed on the global clock since the last firing
 * or reset.
 */
#include "corelib/physics/rate_limiter.h"

#include <cmath>

#include "corelib/foundation/global_clock.h"

namespace qalt {

void RateLimiter::doReset() {
  last_time_ = globalClockNow();
  // A frequency of (nearly) zero means "practically never".
  interval_ = std::abs(frequency_) > std::numeric_limits<float>::epsilon() ? 1 / frequency_ : 1e10f;
  is_due_ = startup_done_ = false;
}

void RateLimiter::update() {
  SteppedObject::update();
  const TimePointNs now = globalClockNow();
  const double elapsed = static_cast<double>(now - last_time_) * 1e-9;
  if (!startup_done_ && startup_delay_ > 0) {
    is_due_ = startup_delay_ <= elapsed;
  } else {
    startup_done_ = true;
    is_due_ = interval_ <= elapsed;
  }
  if (is_due_) {
    // Counts from now, not from the due moment: at 4 Hz, a firing at 0.3 s puts the next at 0.55 s
    // or later.
    last_time_ = now;
    startup_done_ = true;
  }
}

}  // namespace qalt
