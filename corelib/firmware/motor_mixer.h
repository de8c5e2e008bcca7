#pragma once

#include <cstdint>
#include <vector>

#include "corelib/firmware/axis_records.h"
#include "corelib/firmware/flight_core_params.h"

namespace simple_flight {

// Turns a controller output (roll, pitch, yaw, throttle at axes 0 to 3) into the outputs of the
// four motors of a quadrotor X: mixed by a fixed table, shifted up to the floor, scaled down to
// the ceiling and clamped.
class MotorMixer {
 public:
  static constexpr int32_t kMotorCount = 4;

  // `params` must outlive the mixer.
  explicit MotorMixer(const FlightCoreParams* params) : params_(params) {}

  // Below `mixer_throttle_floor` every one of the `motor_count` motors gets the throttle as it
  // is. Otherwise `motors` must hold four entries (std::out_of_range if fewer).
  void getMotorOutput(const AxisQuad<float>& controls, std::vector<float>& motors) const;

 private:
  // Per motor: throttle, roll, pitch, yaw factors.
  struct MotorFactors {
    float throttle;
    float roll;
    float pitch;
    float yaw;
  };
  static constexpr MotorFactors kMixerTable[kMotorCount] = {
      {1.0f, -1.0f, 1.0f, 1.0f},
      {1.0f, 1.0f, -1.0f, 1.0f},
      {1.0f, 1.0f, 1.0f, -1.0f},
      {1.0f, -1.0f, -1.0f, -1.0f},
  };

  const FlightCoreParams* params_;
};

}  // namespace simple_flight
