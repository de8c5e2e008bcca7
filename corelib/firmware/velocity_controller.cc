/*
 * Steers velocity along one axis as the outer half of a cascade. A PID loop compares goal and
 * measured velocity in the body frame; on axes 0 and 1 its output becomes an angle goal for an
 * inner controller, and on axis 3 it becomes a throttle directly. `setup` picks the inner
 * controller and has to come before `reset` and `update`.
 */
#include "corelib/firmware/velocity_controller.h"

#include <stdexcept>
#include <string>

#include "corelib/firmware/angle_level_controller.h"
#include "corelib/firmware/direct_output_controller.h"

namespace simple_flight {

PidLoopConfig VelocityController::loopConfig(const FlightCoreParams& params, uint32_t axis) {
  return PidLoopConfig(params.velocity_kp[axis], params.velocity_ki[axis], params.velocity_kd[axis],
                       params.velocity_output_bias[axis], params.velocity_iterm_discount[axis]);
}

void VelocityController::setup(uint32_t axis, const GoalSource* goal_source,
                               const StateSource* state_estimator) {
  axis_ = axis;
  goal_source_ = goal_source;
  state_estimator_ = state_estimator;
  pid_ = PidLoop(board_time_, loopConfig(*params_, axis));

  // Clears modes left by an earlier `setup`, so that only this axis has one.
  inner_goal_mode_ = AxisModeSet::unsetModes();
  switch (axis) {
    case 0:
    case 1:
      inner_controller_ = &inner_.emplace<AngleLevelController>(params_, board_time_);
      inner_goal_mode_[axis] = AxisGoalMode::AngleLevel;
      break;
    case 3:
      inner_controller_ = &inner_.emplace<DirectOutputController>();
      inner_goal_mode_[axis] = AxisGoalMode::Direct;
      break;
    default:
      throw std::invalid_argument("axis must be 0, 1 or 3 but it was " + std::to_string(axis) +
                                  " because yaw cannot be controlled by VelocityController");
  }
  // Passes itself as the goal source: the inner controller holds a pointer to this object, which
  // therefore has to stay at its address.
  inner_controller_->setup(axis, this, state_estimator);
}

void VelocityController::reset() {
  SingleAxisController::reset();
  pid_.reset();
  inner_controller_->reset();
  inner_goal_ = AxisQuad<float>::zero();
  output_ = 0.0f;
}

void VelocityController::update() {
  SingleAxisController::update();

  // Goal and measurement both in the body frame, in axis form.
  const AxisTriple<float> goal_world = axisQuadToWorld(goal_source_->getGoalValue());
  // Both vectors go through the same rotation, so their difference is the velocity error as the
  // body sees it, whatever the yaw.
  const AxisQuad<float> goal_body =
      worldToAxisQuad(state_estimator_->transformToBodyFrame(goal_world));
  const AxisQuad<float> velocity_body = worldToAxisQuad(
      state_estimator_->transformToBodyFrame(state_estimator_->getLinearVelocity()));
  pid_.setGoal(goal_body[axis_]);
  pid_.setMeasured(velocity_body[axis_]);
  pid_.update();
  const float u = pid_.getOutput();

  switch (axis_) {
    case 0:
      // The loop's output is a share of the angle limit: u = 0.5 with a limit of 0.4 asks for 0.2.
      // The goal is set before the inner update, which would otherwise work on the last step's.
      inner_goal_[0] = u * params_->angle_limit[0];
      inner_controller_->update();
      output_ = inner_controller_->getOutput();
      break;
    case 1:
      // Going north (+x) takes a nose-down (negative) pitch.
      inner_goal_[1] = -(u * params_->angle_limit[1]);
      inner_controller_->update();
      output_ = inner_controller_->getOutput();
      break;
    case 3: {
      // z is down: a positive u (too slow downwards) lowers the throttle.
      const float throttle = 0.5f - u * 0.5f;
      // Zero u gives 0.5 and u = 0.4 gives 0.3; u = 1 would give 0 and is raised to the minimum
      // throttle. There is no upper bound here.
      output_ =
          throttle >= params_->velocity_min_throttle ? throttle : params_->velocity_min_throttle;
      break;
    }
    default:
      throw std::invalid_argument("axis must be 0, 1 or 3 for VelocityController");
  }
}

}  // namespace simple_flight
