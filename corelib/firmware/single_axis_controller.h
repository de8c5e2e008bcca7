#pragma once

#include <cstdint>

#include "corelib/firmware/goal_source.h"
#include "corelib/firmware/state_source.h"
#include "corelib/firmware/step_object.h"

namespace simple_flight {

// A controller of one axis. It reads only its own element of the goal source's goal values.
// Its reset skips the repeated-reset check (an owner may reset it more than once before it
// runs); its update keeps the full check.
class SingleAxisController : public StepObject {
 public:
  void reset() override { markReset(); }

  // Throws std::invalid_argument for an axis the controller does not support. Pointers are
  // shared, not owned.
  virtual void setup(uint32_t axis, const GoalSource* goal_source,
                     const StateSource* state_estimator) = 0;
  virtual float getOutput() = 0;
};

}  // namespace simple_flight
