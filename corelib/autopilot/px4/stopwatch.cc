/*
 * Keeps two steady-clock stamps, so system clock changes don't affect an interval; seconds() moves
 * the end stamp to now while running and, once stopped, repeats the same span.
 */
#include "corelib/autopilot/px4/stopwatch.h"

#include <chrono>

namespace qalt {

uint64_t Stopwatch::nowMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void Stopwatch::start() {
  running_ = true;
  start_us_ = nowMicros();
}

void Stopwatch::stop() {
  running_ = false;
  end_us_ = nowMicros();
}

double Stopwatch::seconds() {
  if (running_) {
    end_us_ = nowMicros();
  }
  return static_cast<double>(end_us_ - start_us_) * 1e-6;
}

}  // namespace qalt
