/*
 * Gives its axis a constant output: reset and update each copy their own stored constant into the
 * output, and both sources are ignored.
 */
#include "corelib/firmware/fixed_output_controller.h"

namespace simple_flight {

void FixedOutputController::setup(uint32_t axis, const GoalSource* /*goal_source*/,
                                  const StateSource* /*state_estimator*/) {
  axis_ = axis;
}

void FixedOutputController::reset() {
  SingleAxisController::reset();
  output_ = reset_output_;
}

void FixedOutputController::update() {
  SingleAxisController::update();
  output_ = update_output_;
}

}  // namespace simple_flight
