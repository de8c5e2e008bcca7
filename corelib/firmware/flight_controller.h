#pragma once

#include "corelib/firmware/axis_records.h"
#include "corelib/firmware/goal_source.h"
#include "corelib/firmware/state_source.h"
#include "corelib/firmware/step_object.h"

namespace simple_flight {

// A flight controller: follows the goals of its goal source and produces the output the flight
// core mixes into motor outputs (roll, pitch, yaw, throttle at axes 0 to 3).
class FlightController : public StepObject {
 public:
  // Both pointers are shared, not owned; called once before the first reset.
  virtual void setup(const GoalSource* goal_source, const StateSource* state_estimator) = 0;
  virtual const AxisQuad<float>& getOutput() = 0;
  // Whether the goal modes of the last update were Direct on all four axes (the output is then
  // a motor output, not a mixer input).
  virtual bool isLastGoalModeAllDirect() = 0;
};

}  // namespace simple_flight
