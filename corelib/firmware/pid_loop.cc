#include "corelib/firmware/pid_loop.h"

#include <algorithm>
#include <stdexcept>

namespace simple_flight {

PidLoop::PidLoop(const BoardTime* board_time, const PidLoopConfig& config)
    : board_time_(board_time), config_(config) {
  if (config_.integrator_kind != PidLoopConfig::kClampedIntegrator) {
    throw std::invalid_argument("PID integrator type is not recognized");
  }
}

void PidLoop::reset() {
  StepObject::reset();
  goal_ = measured_ = 0.0f;
  last_time_ms_ = board_time_->millis();
  integrator_.reset();
  last_error_ = goal_ - measured_;
}

void PidLoop::update() {
  StepObject::update();
  if (!config_.enabled) {
    return;
  }

  // Read once: the board's time stands still within a vehicle's step.
  const uint64_t now_ms = board_time_->millis();
  const float dt = static_cast<float>(now_ms - last_time_ms_) * config_.time_scale;
  const float error = goal_ - measured_;
  float derivative = 0.0f;
  // Two updates in the same millisecond neither integrate nor differentiate.
  if (dt > config_.time_scale * config_.time_scale) {
    integrator_.update(config_, dt, error);
    derivative = config_.kd * (error - last_error_) / dt;
    last_error_ = error;
  }
  const float integral = integrator_.getOutput();

  const float output = ((error * config_.kp + config_.output_bias) + integral) + derivative;
  output_ = std::max(std::min(output, config_.max_output), config_.min_output);
  last_time_ms_ = now_ms;
}

}  // namespace simple_flight
