#pragma once

#include <vector>

#include "Source/Vehicles/pawn_events.h"

namespace qalt {

// What the multirotor adapter hands its pawn for one rotor each frame.
struct RotorActuatorInfo {
  float rotor_speed = 0;    // rad/s
  int rotor_direction = 0;  // +1 or -1
  float rotor_thrust = 0;   // N
  float rotor_control_filtered = 0;
};
static_assert(sizeof(RotorActuatorInfo) == 16, "one rotor record is 16 bytes");

// A multirotor pawn's events: those of every pawn, plus the rotor outputs that spin its
// propellers.
struct MultirotorPawnEvents : PawnEvents {
  using ActuatorSignal = PawnSignal<const std::vector<RotorActuatorInfo>&>;

  ActuatorSignal actuator;
};

}  // namespace qalt
