/*
 * Pairs one system-clock reading with one steady-clock reading, then derives later times from the
 * steady clock alone. A correction made to the system clock after that first call is therefore not
 * picked up.
 */
#include "corelib/foundation/wall_clock.h"

#include <chrono>

namespace qalt {

namespace {

struct WallAnchor {
  TimePointNs system_ns;
  std::chrono::steady_clock::time_point steady;
};

const WallAnchor& wallAnchor() {
  // Initialised once even when several threads make the first call together, so they share one
  // anchor.
  static const WallAnchor anchor = [] {
    const auto steady = std::chrono::steady_clock::now();
    const auto system = std::chrono::system_clock::now().time_since_epoch();
    return WallAnchor{static_cast<TimePointNs>(
                          std::chrono::duration_cast<std::chrono::nanoseconds>(system).count()),
                      steady};
  }();
  return anchor;
}

}  // namespace

TimePointNs wallTimeNanos() {
  const WallAnchor& anchor = wallAnchor();
  // With an anchor at 100 s and 2.5 s elapsed since, the result is 102.5 s, in nanoseconds.
  const auto since_anchor = std::chrono::steady_clock::now() - anchor.steady;
  return anchor.system_ns +
         static_cast<TimePointNs>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(since_anchor).count());
}

}  // namespace qalt
