#include "mprpc/call_clock.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define MPRPC_HAS_TSC 1
#else
#define MPRPC_HAS_TSC 0
#endif

namespace rpc::internal {
namespace {

using steady = std::chrono::steady_clock;

// A time-stamp counter runs at this rate or faster: fewer ticks than the limit's at this rate
// are surely less time than the limit.
constexpr double kSlowestTicksPerNs = 0.5;

enum class source : int { unknown, ticks, steady_ns };

// One line, read by every call and written once.
struct alignas(64) clock_state {
  std::atomic<source> kind{source::unknown};
  // The first readings of both clocks, for the counter's rate.
  std::uint64_t origin_ticks = 0;
  steady::time_point origin_time{};
};

clock_state state;
std::once_flag chosen;

std::uint64_t steady_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now().time_since_epoch())
          .count());
}

#if MPRPC_HAS_TSC
// The kernel keeps the time-stamp counter as its clock only when it runs steadily and alike on
// every core.
bool system_clock_is_tsc() {
  std::FILE* file =
      std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r");
  if (file == nullptr) {
    return false;
  }
  char name[32] = {};
  const bool read = std::fgets(name, sizeof name, file) != nullptr;
  std::fclose(file);
  return read && std::strncmp(name, "tsc\n", 4) == 0;
}
#endif

void choose() {
#if MPRPC_HAS_TSC
  if (system_clock_is_tsc()) {
    state.origin_time = steady::now();
    state.origin_ticks = __rdtsc();
    state.kind.store(source::ticks, std::memory_order_release);
    return;
  }
#endif
  state.kind.store(source::steady_ns, std::memory_order_release);
}

source kind() {
  const source found = state.kind.load(std::memory_order_acquire);
  if (found != source::unknown) {
    return found;
  }
  std::call_once(chosen, choose);
  return state.kind.load(std::memory_order_acquire);
}

}  // namespace

std::uint64_t call_clock::now() {
#if MPRPC_HAS_TSC
  if (kind() == source::ticks) {
    return __rdtsc();
  }
#endif
  return steady_ns();
}

bool call_clock::counts_ticks() {
  return kind() == source::ticks;
}

bool call_clock::longer_than(std::uint64_t start, std::chrono::nanoseconds limit) {
  const std::uint64_t end = now();
  // A reading taken on another core may be a little behind: no time at all.
  const std::uint64_t elapsed = end > start ? end - start : 0;
  const double limit_ns = static_cast<double>(limit.count());
  if (kind() != source::ticks) {
    return static_cast<double>(elapsed) > limit_ns;
  }
  if (static_cast<double>(elapsed) <= limit_ns * kSlowestTicksPerNs) {
    return false;
  }
#if MPRPC_HAS_TSC
  // The counter's rate over the whole time since its first reading, which spans the call.
  const steady::time_point time_now = steady::now();
  const std::uint64_t ticks_now = __rdtsc();
  const double spanned_ns =
      std::chrono::duration<double, std::nano>(time_now - state.origin_time).count();
  const double spanned_ticks = static_cast<double>(ticks_now - state.origin_ticks);
  if (spanned_ticks <= 0.0) {
    return true;
  }
  return static_cast<double>(elapsed) * (spanned_ns / spanned_ticks) > limit_ns;
#else
  return true;
#endif
}

}  // namespace rpc::internal
