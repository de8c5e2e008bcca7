/*
 * Runs one axis of position control as a cascade: each update turns the position error into a
 * velocity goal, and the inner velocity controller reads that goal back from this object, which it
 * was given as its goal source. Calls to reset and update need an earlier setup, because that
 * creates the inner controller.
 */
#include "corelib/firmware/position_controller.h"

#include <stdexcept>
#include <string>

namespace simple_flight {

PidLoopConfig PositionController::loopConfig(const FlightCoreParams& params, uint32_t axis) {
  return PidLoopConfig(params.position_kp[axis], params.position_ki[axis],
                       params.position_kd[axis]);
}

void PositionController::setup(uint32_t axis, const GoalSource* goal_source,
                               const StateSource* state_estimator) {
  if (axis == 2) {
    throw std::invalid_argument("PositionController does not support yaw axis i.e. " +
                                std::to_string(axis));
  }
  axis_ = axis;
  goal_source_ = goal_source;
  state_estimator_ = state_estimator;
  pid_ = PidLoop(board_time_, loopConfig(*params_, axis));
  velocity_controller_.emplace(params_, board_time_);
  velocity_controller_->setup(axis, this, state_estimator);
  inner_goal_mode_ = AxisModeSet::unsetModes();
  inner_goal_mode_[axis] = AxisGoalMode::WorldVelocity;
}

void PositionController::reset() {
  SingleAxisController::reset();
  pid_.reset();
  velocity_controller_->reset();
  inner_goal_ = AxisQuad<float>::zero();
  output_ = 0.0f;
}

void PositionController::update() {
  SingleAxisController::update();
  pid_.setGoal(goal_source_->getGoalValue()[axis_]);
  pid_.setMeasured(worldToAxisQuad(state_estimator_->getPosition())[axis_]);
  pid_.update();
  // The loop's output stays within the default range of -1 to 1, so an output of 0.5 with a
  // velocity limit of 6 asks for 3.
  inner_goal_[axis_] = pid_.getOutput() * params_->velocity_limit[axis_];
  velocity_controller_->update();
  output_ = velocity_controller_->getOutput();
}

}  // namespace simple_flight
