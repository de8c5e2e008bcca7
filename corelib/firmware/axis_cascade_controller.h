#pragma once

#include <variant>

#include "corelib/firmware/angle_level_controller.h"
#include "corelib/firmware/angle_rate_controller.h"
#include "corelib/firmware/axis_goal_mode.h"
#include "corelib/firmware/board.h"
#include "corelib/firmware/direct_output_controller.h"
#include "corelib/firmware/fixed_output_controller.h"
#include "corelib/firmware/flight_controller.h"
#include "corelib/firmware/flight_core_params.h"
#include "corelib/firmware/message_sink.h"
#include "corelib/firmware/position_controller.h"
#include "corelib/firmware/single_axis_controller.h"
#include "corelib/firmware/velocity_controller.h"

namespace simple_flight {

// The default flight controller: per axis, a single-axis controller matching the axis's goal
// mode (position -> velocity -> angle -> rate, each a PID loop), rebuilt when that mode changes
// or when `gains_changed` is set (which it then clears). Each axis's controller, its inner loops
// included, is built in the cascade's own room: a mode changes on whichever stepping thread steps
// the vehicle then, and controllers in heap blocks of their own lay among other vehicles' in that
// thread's heap, in cache lines that other threads write each step.
class AxisCascadeController : public FlightController {
 public:
  // Shared, not owned. `params` is not const: the cascade clears `gains_changed`.
  AxisCascadeController(FlightCoreParams* params, const BoardTime* board_time,
                        MessageSink* message_sink);
  // Its controllers point into it.
  AxisCascadeController(const AxisCascadeController&) = delete;
  AxisCascadeController& operator=(const AxisCascadeController&) = delete;

  void setup(const GoalSource* goal_source, const StateSource* state_estimator) override;
  void reset() override;
  // Throws std::invalid_argument for a goal mode with no controller ("Axis controller type is
  // not yet implemented for axis ") or one the axis does not support.
  void update() override;
  const AxisQuad<float>& getOutput() override { return output_; }
  bool isLastGoalModeAllDirect() override;

 private:
  using AxisController = std::variant<std::monostate, DirectOutputController, AngleLevelController,
                                      AngleRateController, VelocityController, PositionController,
                                      FixedOutputController>;

  // A fresh controller for `mode` in the axis's room; null for no mode.
  SingleAxisController* makeController(AxisGoalMode mode, unsigned int axis);
  // Keeps the settings of every loop the controllers may build from the parameters.
  void keepLoopConfigs();

  FlightCoreParams* params_;
  const BoardTime* board_time_;
  const GoalSource* goal_source_ = nullptr;
  const StateSource* state_estimator_ = nullptr;
  MessageSink* message_sink_;
  AxisQuad<float> output_;
  AxisModeSet last_goal_mode_ = AxisModeSet::levelModes();
  bool all_direct_ = false;
  // The axis's controller in its room, once set up; null while it has none. Before the rooms,
  // among the lines a step reads anyway.
  SingleAxisController* axis_controllers_[4] = {};
  AxisController axis_rooms_[4];
  // Rate, level, velocity and position loops' settings on each axis that takes them, and the
  // default settings a controller's loop has until the controller is set up.
  KeptPidConfig kept_configs_[4][3];
  KeptPidConfig kept_default_config_;
};

}  // namespace simple_flight
