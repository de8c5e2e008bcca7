/*
 * Steps a PID loop's integral term: discount, add, clamp.
 */
#include "corelib/firmware/clamped_integrator.h"

#include <algorithm>

namespace simple_flight {

void ClampedIntegrator::update(float dt, float error) {
  // The clamped sum is what is stored, so a long-lasting error leaves no excess to unwind.
  iterm_ = clamp(config_.iterm_discount * iterm_ + dt * error * config_.ki);
}

float ClampedIntegrator::clamp(float value) const {
  return std::max(std::min(value, config_.max_output), config_.min_output);
}

}  // namespace simple_flight
