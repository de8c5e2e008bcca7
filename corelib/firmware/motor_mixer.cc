#include "corelib/firmware/motor_mixer.h"

#include <algorithm>

namespace simple_flight {

void MotorMixer::getMotorOutput(const AxisQuad<float>& controls, std::vector<float>& motors) const {
  const float roll = controls[0];
  const float pitch = controls[1];
  const float yaw = controls[2];
  const float throttle = controls[3];

  // Too little throttle to mix: the vehicle is on the ground or idling.
  if (throttle < params_->mixer_throttle_floor) {
    motors.assign(params_->motor_count, throttle);
    return;
  }

  for (int32_t i = 0; i < kMotorCount; ++i) {
    const MotorFactors& f = kMixerTable[i];
    motors.at(i) = (f.roll * roll + f.yaw * yaw) + (f.throttle * throttle + f.pitch * pitch);
  }

  // Shift up so that the weakest motor sits at the floor.
  const auto first = motors.begin();
  const auto last = first + kMotorCount;
  const float smallest = *std::min_element(first, last);
  if (smallest < params_->min_motor_output) {
    const float shift = params_->min_motor_output - smallest;
    std::for_each(first, last, [shift](float& m) {
      m += shift;
    });
  }

  // Scale down so that the strongest motor sits at the ceiling.
  const float largest = *std::max_element(first, last);
  const float ratio = largest / params_->max_motor_output;
  if (largest > params_->max_motor_output) {
    const float scale = 1.0f / ratio;
    std::for_each(first, last, [scale](float& m) {
      m *= scale;
    });
  }

  std::for_each(first, last, [this](float& m) {
    m = std::max(std::min(m, params_->max_motor_output), params_->min_motor_output);
  });
}

}  // namespace simple_flight
