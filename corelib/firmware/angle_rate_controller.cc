/*
 * Drives one axis's angular rate towards a goal with a single PID loop. setup binds the axis and
 * both sources and must precede the first update, which reads them and keeps the result for
 * getOutput.
 */
#include "corelib/firmware/angle_rate_controller.h"

#include <stdexcept>
#include <string>

namespace simple_flight {

PidLoopConfig AngleRateController::loopConfig(const FlightCoreParams& params, uint32_t axis) {
  return PidLoopConfig(params.rate_kp[axis], params.rate_ki[axis], params.rate_kd[axis]);
}

void AngleRateController::setup(uint32_t axis, const GoalSource* goal_source,
                                const StateSource* state_estimator) {
  if (axis > 2) {
    throw std::invalid_argument("AngleRateController only supports axis 0-2 but it was " +
                                std::to_string(axis));
  }
  axis_ = axis;
  goal_source_ = goal_source;
  state_estimator_ = state_estimator;
  // The constructor's loop has default settings, as the gains depend on the axis.
  pid_ = PidLoop(board_time_, loopConfig(*params_, axis));
}

void AngleRateController::reset() {
  SingleAxisController::reset();
  pid_.reset();
  output_ = 0.0f;
}

void AngleRateController::update() {
  SingleAxisController::update();
  // Fetched anew each step, since the source may change its goal between updates.
  pid_.setGoal(goal_source_->getGoalValue()[axis_]);
  pid_.setMeasured(state_estimator_->getAngularVelocity()[axis_]);
  pid_.update();
  output_ = pid_.getOutput();
}

}  // namespace simple_flight
