#pragma once

#include <memory>

#include "corelib/foundation/clock_base.h"

namespace qalt {

// The process-wide clock. A non-null replacement becomes the global clock (done once at sim-mode
// start, before other threads read it); without one a ScalableClock at speed 1 is made on first
// use. Readers pass nothing.
ClockBase* getGlobalClock(std::shared_ptr<ClockBase> replacement = nullptr);

}  // namespace qalt
