#pragma once

#include <cstdint>

namespace qalt {

// Nanoseconds of the global clock; at clock speed 1 they count from 1970-01-01 UTC.
using TimePointNs = uint64_t;
// A duration in seconds.
using TimeDeltaSec = double;

// Seconds from `earlier` to `later`; pass the later point first (unsigned difference).
inline TimeDeltaSec elapsedBetween(TimePointNs later, TimePointNs earlier) {
  return static_cast<double>(later - earlier) / 1e9;
}

}  // namespace qalt
