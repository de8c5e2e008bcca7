#include "corelib/autopilot/px4/thrust_pid.h"

#include <algorithm>
#include <chrono>

namespace qalt {

int64_t ThrustPid::nowTicks() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

void ThrustPid::restart(float goal, float kp, float ki, float kd) {
  goal_ = goal;
  kp_ = kp;
  ki_ = ki;
  kd_ = kd;
  last_time_ = nowTicks();
  previous_error_ = 0;
  integral_ = 0;
  started_ = false;
}

float ThrustPid::control(float measured) {
  const float error = goal_ - measured;
  if (!started_) {
    started_ = true;
    previous_error_ = error;
    return 0;
  }
  const int64_t now = nowTicks();
  // 1e-7 turns 100 ns ticks into seconds: 50,000 ticks are 0.005 s, raised to 0.01 so that close
  // calls can't divide by zero.
  const float dt = std::max(static_cast<float>(now - last_time_) * 1e-7f, 0.01f);
  const float d = kd_ != 0 ? (error - previous_error_) / dt * kd_ : 0;
  const float p = kp_ != 0 ? kp_ * error : 0;
  float i = 0;
  if (ki_ != 0) {
    integral_ += dt * error;
    i = integral_ * ki_;
  }
  last_time_ = now;
  previous_error_ = error;
  return d + p + i;
}

}  // namespace qalt
