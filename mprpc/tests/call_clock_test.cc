// The clock that tells a call that ran long from a quick one: its verdict against time measured
// on the steady clock around it, for limits below and above the time that passed.

#include "mprpc/call_clock.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace rpc::internal {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

TEST(CallClock, TellsTimeLongerAndShorterThanALimit) {
  struct Case {
    std::chrono::microseconds sleep;
    std::chrono::microseconds limit_below;  // surely less than what passes
  };
  const Case cases[] = {{0us, 0us}, {300us, 250us}, {2000us, 250us}, {20000us, 15000us}};
  for (const Case& c : cases) {
    const steady::time_point before = steady::now();
    const std::uint64_t start = call_clock::now();
    std::this_thread::sleep_for(c.sleep);
    const steady::time_point after = steady::now();
    // Whatever a busy machine adds, the time passed at the verdict is at least the sleep and,
    // short of a stall of seconds, far less than a hundred times the span measured around it.
    const auto above = 100 * (after - before) + 50ms;
    if (c.sleep > 0us) {
      EXPECT_TRUE(call_clock::longer_than(start, c.limit_below)) << c.sleep.count() << " us";
    }
    EXPECT_FALSE(call_clock::longer_than(start, above)) << c.sleep.count() << " us";
  }
}

// Ticks taken for nanoseconds (or a rate upside down) would put 20 ms at several times that.
// A limit half as long again as the span measured around the sleep is not passed unless the
// thread stalls between that measure and the verdict, which a few tries get past.
TEST(CallClock, CountsTicksAtTheirOwnRate) {
  bool within = false;
  for (int attempt = 0; attempt < 5 && !within; ++attempt) {
    const steady::time_point before = steady::now();
    const std::uint64_t start = call_clock::now();
    std::this_thread::sleep_for(20ms);
    const steady::time_point after = steady::now();
    within = !call_clock::longer_than(start, (after - before) * 3 / 2 + 1ms);
  }
  EXPECT_TRUE(within) << (call_clock::counts_ticks() ? "time-stamp counter" : "steady clock");
}

}  // namespace
}  // namespace rpc::internal
