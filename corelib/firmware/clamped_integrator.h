#pragma once

#include <algorithm>

#include "corelib/firmware/pid_loop_config.h"

namespace simple_flight {

// The integral term of a PID loop: a discounted integral of ki x error, kept within the loop's
// output limits. It keeps the term alone and is handed its loop's settings, which the loop
// already holds beside its other hot fields; a copy of its own took as much room again.
class ClampedIntegrator {
 public:
  void reset() { iterm_ = 0.0f; }
  void set(const PidLoopConfig& config, float value) { iterm_ = clamp(config, value); }
  // dt in seconds.
  void update(const PidLoopConfig& config, float dt, float error) {
    iterm_ = clamp(config, config.iterm_discount * iterm_ + dt * error * config.ki);
  }
  float getOutput() const { return iterm_; }

 private:
  static float clamp(const PidLoopConfig& config, float value) {
    return std::max(std::min(value, config.max_output), config.min_output);
  }

  float iterm_ = 0.0f;
};

}  // namespace simple_flight
