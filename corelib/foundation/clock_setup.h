#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "corelib/foundation/clock_base.h"

namespace qalt {

// The physics loop period of the world-based sim modes before any clock speed applies.
constexpr int64_t kDefaultPhysicsPeriodNs = 3000000;

// The global clock of the base, computer-vision and world-base sim modes from "ClockType" and
// "ClockSpeed": "ScalableClock" runs at the clock speed; "SteppableClock" steps by
// clock speed x 0.02 s. Throws std::invalid_argument
// "clock_type <type> is not recognized" for another type, and for a clock speed that is not
// positive and finite.
std::shared_ptr<ClockBase> createClock(const std::string& clock_type, float clock_speed);

// The multirotor variant: with "SteppableClock" one step is the physics period; a speed of at
// least 1 shortens the period instead (divided by the whole part of the speed, never below
// 1 ns), a speed below 1 shortens the step (speed x period). `physics_period_ns` is read and
// updated. Throws as `createClock`.
std::shared_ptr<ClockBase> createMultirotorClock(const std::string& clock_type, float clock_speed,
                                                 int64_t& physics_period_ns);

// The car sim mode's set-up after `createClock`: the world's time dilation follows the clock
// speed through the installed SimTimeControl.
void applyCarClockSpeed(float clock_speed);

}  // namespace qalt
