#pragma once

#include "corelib/firmware/single_axis_controller.h"

namespace simple_flight {

// Passes the goal value of its axis through as the output (any axis).
class DirectOutputController final : public SingleAxisController {
 public:
  void setup(uint32_t axis, const GoalSource* goal_source,
             const StateSource* state_estimator) override;
  void reset() override;
  void update() override;
  float getOutput() override { return output_; }

 private:
  uint32_t axis_ = 0;
  const GoalSource* goal_source_ = nullptr;
  float output_ = 0.0f;
};

}  // namespace simple_flight
