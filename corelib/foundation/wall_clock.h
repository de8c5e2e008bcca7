#pragma once

#include "corelib/foundation/clock_types.h"

namespace qalt {

// Wall time in nanoseconds since 1970-01-01 UTC. It is read from the monotonic clock, anchored
// to the system time at its first use, so it never runs backwards when the system clock is set.
// Thread-safe.
TimePointNs wallTimeNanos();

}  // namespace qalt
