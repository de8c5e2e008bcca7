#pragma once

#include "corelib/firmware/board.h"
#include "corelib/firmware/flight_core_params.h"
#include "corelib/firmware/pid_loop.h"
#include "corelib/firmware/single_axis_controller.h"

namespace simple_flight {

// Angular rate of roll, pitch or yaw (axes 0 to 2): a PID loop on the body rate, gains
// `rate_kp`, `rate_ki`, `rate_kd` of the axis.
class AngleRateController final : public SingleAxisController {
 public:
  // Shared, not owned.
  AngleRateController(const FlightCoreParams* params, const BoardTime* board_time)
      : pid_(board_time, PidLoopConfig()), params_(params), board_time_(board_time) {}

  // Throws std::invalid_argument for an axis above 2.
  void setup(uint32_t axis, const GoalSource* goal_source,
             const StateSource* state_estimator) override;
  // The settings of its loop on `axis`.
  static PidLoopConfig loopConfig(const FlightCoreParams& params, uint32_t axis);

  void reset() override;
  void update() override;
  float getOutput() override { return output_; }

 private:
  // What a step reads first, then its loop, then what only `setup` reads: a step touches few
  // lines of the vehicle's own when they are dense, and each comes from far in a fleet.
  uint32_t axis_ = 0;
  float output_ = 0.0f;
  const GoalSource* goal_source_ = nullptr;
  const StateSource* state_estimator_ = nullptr;
  PidLoop pid_;
  const FlightCoreParams* params_;
  const BoardTime* board_time_;
};

}  // namespace simple_flight
