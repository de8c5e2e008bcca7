#pragma once

#include <cstdint>

namespace qalt {

// The thrust controller of PX4's height-holding commands: a PID on the height error that the
// caller offsets by the hover thrust. Time comes from the steady clock in 100 ns ticks.
class ThrustPid {
 public:
  // New goal and gains; forgets the previous error and the integral.
  void restart(float goal, float kp, float ki, float kd);
  // The first call after a restart only records the error and returns 0; later calls return
  // D + P + I with dt of at least 0.01 s.
  float control(float measured);

 private:
  static int64_t nowTicks();

  float goal_ = 0;
  float kp_ = 0;
  float ki_ = 0;
  float kd_ = 0;
  float previous_error_ = 0;
  bool started_ = false;
  float integral_ = 0;
  int64_t last_time_ = 0;
};

}  // namespace qalt
