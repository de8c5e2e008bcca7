#include "corelib/physics/rate_limiter.h"

#include <cmath>

#include "corelib/foundation/global_clock.h"

namespace qalt {

void RateLimiter::doReset() {
  last_time_ = start_time_ = globalClockNow();
  // A frequency of (nearly) zero means "practically never".
  interval_ = std::abs(frequency_) > std::numeric_limits<float>::epsilon() ? 1 / frequency_ : 1e10f;
  total_time_ = elapsed_ = last_interval_ = 0;
  update_count_ = 0;
  is_due_ = startup_done_ = false;
}

void RateLimiter::update() {
  SteppedObject::update();
  const TimePointNs now = globalClockNow();
  total_time_ = static_cast<double>(now - start_time_) * 1e-9;
  elapsed_ = static_cast<double>(now - last_time_) * 1e-9;
  ++update_count_;
  if (!startup_done_ && startup_delay_ > 0) {
    is_due_ = startup_delay_ <= elapsed_;
  } else {
    startup_done_ = true;
    is_due_ = interval_ <= elapsed_;
  }
  if (is_due_) {
    last_interval_ = elapsed_;
    last_time_ = now;
    elapsed_ = 0;
    startup_done_ = true;
  }
}

}  // namespace qalt
