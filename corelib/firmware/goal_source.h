#pragma once

#include "corelib/firmware/axis_goal_mode.h"
#include "corelib/firmware/axis_records.h"

namespace simple_flight {

// Anything that supplies per-axis goals: the remote control, the API control channel and the
// outer per-axis controllers (for their inner loops). Read on the thread that steps the firmware.
class GoalSource {
 public:
  virtual const AxisQuad<float>& getGoalValue() const = 0;
  virtual const AxisModeSet& getGoalMode() const = 0;
  virtual ~GoalSource() = default;
};

}  // namespace simple_flight
