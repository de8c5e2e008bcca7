/*
 * Declares a per-axis controller that needs neither goals nor state; both constants it can output
 * are 0 and have no setter, so it reads 0 even before setup.
 */
#pragma once

#include "corelib/firmware/single_axis_controller.h"

namespace simple_flight {

// An axis whose output is always 0 (any axis).
class FixedOutputController final : public SingleAxisController {
 public:
  void setup(uint32_t axis, const GoalSource* goal_source,
             const StateSource* state_estimator) override;
  void reset() override;
  void update() override;
  float getOutput() override { return output_; }

 private:
  uint32_t axis_ = 0;
  float reset_output_ = 0.0f;
  float update_output_ = 0.0f;
  float output_ = 0.0f;
};

}  // namespace simple_flight
