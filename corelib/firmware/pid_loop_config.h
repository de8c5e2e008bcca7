#pragma once

#include <cstdint>

namespace simple_flight {

// Settings of one PID loop.
struct PidLoopConfig {
  // The clamped integrator; the only kind the loop builds.
  static constexpr int32_t kClampedIntegrator = 0;

  float kp = 0.0f;
  float ki = 0.0f;
  float kd = 0.0f;
  // Board milliseconds to seconds.
  float time_scale = 0.001f;
  float min_output = -1.0f;
  float max_output = 1.0f;
  bool enabled = true;
  float output_bias = 0.0f;
  // The integral is multiplied by this before each update.
  float iterm_discount = 1.0f;
  int32_t integrator_kind = kClampedIntegrator;

  PidLoopConfig() = default;
  PidLoopConfig(float kp_in, float ki_in, float kd_in, float output_bias_in = 0.0f,
                float iterm_discount_in = 1.0f)
      : kp(kp_in),
        ki(ki_in),
        kd(kd_in),
        output_bias(output_bias_in),
        iterm_discount(iterm_discount_in) {}
};

}  // namespace simple_flight
