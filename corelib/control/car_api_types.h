#pragma once

#include <cstdint>

#include "corelib/foundation/clock_types.h"
#include "corelib/physics/kinematics.h"

// Value records of the car control API.
namespace qalt {

// What drives a car: pedals and wheel in their unit ranges, the handbrake, and an optional
// manual gear. Without a manual gear the car's automatic box chooses.
struct CarControls {
  float throttle = 0;  // -1..1; below zero drives backwards
  float steering = 0;  // -1..1, positive to the right
  float brake = 0;     // 0..1
  bool handbrake = false;
  bool is_manual_gear = false;
  int32_t manual_gear = 0;
  bool gear_immediate = true;  // a manual change skips the gearbox's switch time
};

// What a car reports of itself.
struct CarState {
  float speed = 0;  // m/s along the car's forward axis; negative when reversing
  int32_t gear = 0;
  float rpm = 0;
  float maxrpm = 0;
  bool handbrake = false;
  BodyKinematics kinematics_estimated;
  TimePointNs timestamp = 0;
};

}  // namespace qalt
