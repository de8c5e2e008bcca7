#pragma once

#include <cstdint>

namespace qalt {

// Measures wall time in microseconds on the steady clock, for the link silence watches. Not
// thread-safe: one thread uses it.
class Stopwatch {
 public:
  void start();
  void stop();
  // Seconds from the start to now while running, else to the stop.
  double seconds();
  bool isRunning() const { return running_; }

 private:
  static uint64_t nowMicros();

  uint64_t start_us_ = 0;
  uint64_t end_us_ = 0;
  bool running_ = false;
};

}  // namespace qalt
