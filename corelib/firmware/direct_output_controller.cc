/*
 * Passes an axis's goal value through as its output, with no loop, limit or state estimate.
 */
#include "corelib/firmware/direct_output_controller.h"

namespace simple_flight {

void DirectOutputController::setup(uint32_t axis, const GoalSource* goal_source,
                                   const StateSource* /*state_estimator*/) {
  axis_ = axis;
  goal_source_ = goal_source;
}

void DirectOutputController::reset() {
  SingleAxisController::reset();
  output_ = 0.0f;
}

void DirectOutputController::update() {
  SingleAxisController::update();
  // Needs setup first, since goal_source_ is dereferenced unchecked; an axis_ above 3 throws
  // std::out_of_range.
  output_ = goal_source_->getGoalValue()[axis_];
}

}  // namespace simple_flight
