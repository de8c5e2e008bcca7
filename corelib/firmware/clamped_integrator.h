#pragma once

#include "corelib/firmware/error_integrator.h"
#include "corelib/firmware/pid_loop_config.h"

namespace simple_flight {

// A discounted integral of ki x error, kept within the loop's output limits.
class ClampedIntegrator : public ErrorIntegrator {
 public:
  explicit ClampedIntegrator(const PidLoopConfig& config) : config_(config) {}

  void reset() override { iterm_ = 0.0f; }
  void set(float value) override { iterm_ = clamp(value); }
  void update(float dt, float error) override;
  float getOutput() const override { return iterm_; }

 private:
  float clamp(float value) const;

  float iterm_ = 0.0f;
  PidLoopConfig config_;
};

}  // namespace simple_flight
