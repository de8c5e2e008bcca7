#pragma once

#include <chrono>
#include <cstdint>

namespace rpc::internal {

// Tells a call that ran long from a quick one, once per call of every connection: the
// processor's time-stamp counter where the system's own clock is that counter (so it runs at
// one rate on every core), else the steady clock. Reading the counter costs a fraction of a
// steady clock's read, which waits for the loads before it; the counter's rate is worked out
// only for the rare call whose ticks might span the limit.
class call_clock {
 public:
  // Ticks of either source; only differences of two readings mean anything.
  static std::uint64_t now();
  // Whether more than `limit` has passed since `start`, a reading of now().
  static bool longer_than(std::uint64_t start, std::chrono::nanoseconds limit);
  // Whether readings come from the time-stamp counter.
  static bool counts_ticks();
};

}  // namespace rpc::internal
