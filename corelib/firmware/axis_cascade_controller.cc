/*
 * Runs one controller per axis and gathers their outputs into one record. Each update compares the
 * goal modes with those of the previous step and rebuilds only the axes that differ, or all four
 * after a gain change. The controllers live in axis_rooms_ and axis_controllers_ points into them,
 * so a pointer must be dropped before its room is refilled.
 */
#include "corelib/firmware/axis_cascade_controller.h"

#include <stdexcept>
#include <string>

namespace simple_flight {

AxisCascadeController::AxisCascadeController(FlightCoreParams* params, const BoardTime* board_time,
                                             MessageSink* message_sink)
    : params_(params), board_time_(board_time), message_sink_(message_sink) {
  keepLoopConfigs();
}

void AxisCascadeController::keepLoopConfigs() {
  static constexpr unsigned int kAttitudeAxes[3] = {0, 1, 2};
  // The slot is not the axis number: the world loops skip yaw, so kept_configs_[2][2] holds the
  // velocity settings of axis 3.
  static constexpr unsigned int kWorldAxes[3] = {0, 1, 3};
  for (unsigned int i = 0; i < 3; ++i) {
    kept_configs_[0][i].keep(AngleRateController::loopConfig(*params_, kAttitudeAxes[i]));
    kept_configs_[1][i].keep(AngleLevelController::loopConfig(*params_, kAttitudeAxes[i]));
    kept_configs_[2][i].keep(VelocityController::loopConfig(*params_, kWorldAxes[i]));
    kept_configs_[3][i].keep(PositionController::loopConfig(*params_, kWorldAxes[i]));
  }
  kept_default_config_.keep(PidLoopConfig());
}

void AxisCascadeController::setup(const GoalSource* goal_source,
                                  const StateSource* state_estimator) {
  // Must be set before update, which dereferences goal_source_ unchecked. Controllers receive both
  // pointers when they are built, so a new source reaches an existing one only at its rebuild.
  goal_source_ = goal_source;
  state_estimator_ = state_estimator;
}

void AxisCascadeController::reset() {
  FlightController::reset();
  // Every axis with a goal mode is rebuilt at the next update.
  last_goal_mode_ = AxisModeSet::unsetModes();
  output_ = AxisQuad<float>::zero();
  for (auto& controller : axis_controllers_) {
    if (controller != nullptr) {
      controller->reset();
    }
  }
}

void AxisCascadeController::update() {
  FlightController::update();

  const AxisModeSet& goal_mode = goal_source_->getGoalMode();
  if (params_->gains_changed) {
    keepLoopConfigs();
  }
  for (unsigned int axis = 0; axis < 4; ++axis) {
    const AxisGoalMode mode = goal_mode[axis];
    // Going from levelModes to hoverModes rebuilds axes 0, 1 and 3, while axis 2 stays AngleRate
    // and keeps its PID state.
    if (mode != last_goal_mode_[axis] || params_->gains_changed) {
      // A fresh controller starts with fresh PID state. Should the mode not fit the axis, the
      // axis is left without a controller and its last mode unchanged, so the next update
      // reports the same error again.
      axis_controllers_[axis] = nullptr;
      SingleAxisController* controller = makeController(mode, axis);
      if (controller != nullptr) {
        controller->setup(axis, goal_source_, state_estimator_);
        controller->reset();
      }
      axis_controllers_[axis] = controller;
      last_goal_mode_[axis] = mode;
    }

    if (axis_controllers_[axis] != nullptr) {
      axis_controllers_[axis]->update();
      output_[axis] = axis_controllers_[axis]->getOutput();
    } else {
      // Logged at each step while the axis has no controller; its output_ value stays as it was.
      message_sink_->log("Axis controller type is not set for axis " + std::to_string(axis),
                         kMessageInfo);
    }
  }
  // Cleared only once all four axes have read it; a throw above leaves it set, so the next update
  // rebuilds again.
  params_->gains_changed = false;
}

bool AxisCascadeController::isLastGoalModeAllDirect() {
  // Tells of the modes update last applied, not the source's current ones; right after a reset
  // they are Unset, which gives false.
  all_direct_ = last_goal_mode_.isAll(AxisGoalMode::Direct);
  return all_direct_;
}

SingleAxisController* AxisCascadeController::makeController(AxisGoalMode mode, unsigned int axis) {
  // The axis's last controller goes first, as it did when each was a block of its own.
  AxisController& room = axis_rooms_[axis];
  room.emplace<std::monostate>();
  switch (mode) {
    case AxisGoalMode::Unset:
      return nullptr;
    case AxisGoalMode::Direct:
      return &room.emplace<DirectOutputController>();
    case AxisGoalMode::AngleLevel:
      return &room.emplace<AngleLevelController>(params_, board_time_);
    case AxisGoalMode::AngleRate:
      return &room.emplace<AngleRateController>(params_, board_time_);
    case AxisGoalMode::WorldVelocity:
      return &room.emplace<VelocityController>(params_, board_time_);
    case AxisGoalMode::WorldPosition:
      return &room.emplace<PositionController>(params_, board_time_);
    case AxisGoalMode::FixedOutput:
      return &room.emplace<FixedOutputController>();
  }
  // All seven named modes return above, so only a value outside the enum gets here.
  throw std::invalid_argument("Axis controller type is not yet implemented for axis " +
                              std::to_string(axis));
}

}  // namespace simple_flight
