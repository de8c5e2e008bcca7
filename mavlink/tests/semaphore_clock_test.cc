#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "mavlink/semaphore.h"

// This program's clock_gettime stands in for the C library's, so that the wall clock can be
// stepped without touching the machine's: a step moves what CLOCK_REALTIME reads here, while
// the kernel's own clocks (which time the waits) go on unchanged.
namespace {
std::atomic<long> g_wall_clock_step_seconds{0};
}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* time) noexcept {
  const int result = static_cast<int>(syscall(SYS_clock_gettime, clock, time));
  if (result == 0 && clock == CLOCK_REALTIME) {
    time->tv_sec += g_wall_clock_step_seconds.load();
  }
  return result;
}

namespace dadizuradu {
namespace {

using namespace std::chrono_literals;

// A wall clock that reads an hour behind the kernel's is what a wait sees when the clock is
// stepped forward as the wait begins: a deadline taken from it has passed already.
TEST(SemaphoreClock, WallClockStepDoesNotCutATimedWait) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "thread-sanitizer builds wait on the wall clock";
#endif
  Semaphore semaphore;
  g_wall_clock_step_seconds = -3600;
  const auto start = std::chrono::steady_clock::now();
  const bool taken = semaphore.waitTimed(200);
  const auto waited = std::chrono::steady_clock::now() - start;
  g_wall_clock_step_seconds = 0;
  EXPECT_FALSE(taken);
  EXPECT_GE(waited, 200ms);
}

}  // namespace
}  // namespace dadizuradu
