#pragma once

#include <optional>

#include "corelib/firmware/angle_rate_controller.h"
#include "corelib/firmware/axis_goal_mode.h"
#include "corelib/firmware/board.h"
#include "corelib/firmware/flight_core_params.h"
#include "corelib/firmware/goal_source.h"
#include "corelib/firmware/pid_loop.h"
#include "corelib/firmware/single_axis_controller.h"

namespace simple_flight {

// Attitude angle of roll, pitch or yaw (axes 0 to 2): a PID loop on the angle, taken the short
// way round, whose output times `level_rate_gain` is the rate goal of an inner
// AngleRateController.
class AngleLevelController final : public SingleAxisController, public GoalSource {
 public:
  // Shared, not owned.
  AngleLevelController(const FlightCoreParams* params, const BoardTime* board_time)
      : params_(params), pid_(board_time, PidLoopConfig()), board_time_(board_time) {}
  // Its inner loop reads its goal from it where it lies.
  AngleLevelController(const AngleLevelController&) = delete;
  AngleLevelController& operator=(const AngleLevelController&) = delete;

  // Throws std::invalid_argument for an axis above 2.
  void setup(uint32_t axis, const GoalSource* goal_source,
             const StateSource* state_estimator) override;
  // The settings of its loop on `axis`.
  static PidLoopConfig loopConfig(const FlightCoreParams& params, uint32_t axis);

  void reset() override;
  void update() override;
  float getOutput() override { return output_; }

  // The inner rate loop's goal.
  const AxisQuad<float>& getGoalValue() const override { return inner_goal_; }
  const AxisModeSet& getGoalMode() const override { return inner_goal_mode_; }

 private:
  // What a step reads first, then its loops, then what only `setup` and the rare mode question
  // read (see AngleRateController).
  uint32_t axis_ = 0;
  float output_ = 0.0f;
  const GoalSource* goal_source_ = nullptr;
  const StateSource* state_estimator_ = nullptr;
  const FlightCoreParams* params_;
  AxisQuad<float> inner_goal_;
  PidLoop pid_;
  std::optional<AngleRateController> rate_controller_;
  AxisModeSet inner_goal_mode_ = AxisModeSet::unsetModes();
  const BoardTime* board_time_;
};

}  // namespace simple_flight
