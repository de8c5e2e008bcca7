/*
 * Cascades two loops for one axis: a PID on the angle sets a rate goal, and an inner rate
 * controller turns that into the output. The object is itself the inner controller's goal source.
 * setup creates that controller, so it must come before reset or update.
 */
#include "corelib/firmware/angle_level_controller.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace simple_flight {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.14159265f;

// Into [0, 2 pi).
float wrapToTwoPi(float angle) {
  float wrapped = std::fmod(angle, kTwoPi);
  if (wrapped < 0) {
    // fmod keeps the sign of its input: -0.5 stays -0.5 and becomes about 5.78 here.
    wrapped += kTwoPi;
  }
  return wrapped;
}

}  // namespace

PidLoopConfig AngleLevelController::loopConfig(const FlightCoreParams& params, uint32_t axis) {
  return PidLoopConfig(params.level_kp[axis], params.level_ki[axis], params.level_kd[axis]);
}

void AngleLevelController::setup(uint32_t axis, const GoalSource* goal_source,
                                 const StateSource* state_estimator) {
  if (axis > 2) {
    throw std::invalid_argument("AngleLevelController only supports axis 0-2 but it was " +
                                std::to_string(axis));
  }
  axis_ = axis;
  goal_source_ = goal_source;
  state_estimator_ = state_estimator;
  pid_ = PidLoop(board_time_, loopConfig(*params_, axis));
  // Replaces any earlier inner controller, so a repeated setup starts it anew.
  rate_controller_.emplace(params_, board_time_);
  rate_controller_->setup(axis, this, state_estimator);
  inner_goal_mode_ = AxisModeSet::unsetModes();
  inner_goal_mode_[axis] = AxisGoalMode::AngleRate;
}

void AngleLevelController::reset() {
  SingleAxisController::reset();
  pid_.reset();
  rate_controller_->reset();
  inner_goal_ = AxisQuad<float>::zero();
  output_ = 0.0f;
}

void AngleLevelController::update() {
  SingleAxisController::update();

  float goal = wrapToTwoPi(goal_source_->getGoalValue()[axis_]);
  float angle = wrapToTwoPi(state_estimator_->getAngles()[axis_]);
  // Make goal - angle the shorter way round.
  if (angle - goal > kPi) {
    // Goal 0.1 and angle 6.2 differ by 6.1, so the angle becomes about -0.083 and the error 0.183
    // instead of -6.1.
    angle -= kTwoPi;
  } else if (angle - goal < -kPi) {
    goal -= kTwoPi;
  }

  pid_.setGoal(goal);
  pid_.setMeasured(angle);
  pid_.update();

  inner_goal_[axis_] = pid_.getOutput() * params_->level_rate_gain[axis_];
  // Reads inner_goal_ through getGoalValue, so the goal must be stored first.
  rate_controller_->update();
  output_ = rate_controller_->getOutput();
}

}  // namespace simple_flight
