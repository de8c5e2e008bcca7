#pragma once

#include <limits>

#include "corelib/foundation/clock_types.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

// A sampling gate on the global clock: `isDue` after an update when at least one interval has
// passed since the last firing (the first firing waits for the start-up delay instead, when one
// is set). The frequency and delay take effect at the next reset. Ordering errors are ignored.
class RateLimiter : public SteppedObject {
 public:
  void update() override;

  void setFrequency(float frequency_hz) { frequency_ = frequency_hz; }
  void setStartupDelay(float delay_s) { startup_delay_ = delay_s; }
  bool isDue() const { return is_due_; }

 protected:
  void doReset() override;
  void raiseOrderingError(std::string /*message*/) override {}

 private:
  // All a step reads and writes, in one line with the object's own.
  float interval_ = 0;
  float frequency_ = std::numeric_limits<float>::max();
  float startup_delay_ = 0;
  bool is_due_ = false;
  bool startup_done_ = false;
  TimePointNs last_time_ = 0;
};

}  // namespace qalt
