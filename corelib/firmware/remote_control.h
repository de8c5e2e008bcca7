#pragma once

#include <cstdint>

#include "corelib/firmware/axis_goal_mode.h"
#include "corelib/firmware/axis_records.h"
#include "corelib/firmware/board.h"
#include "corelib/firmware/flight_core_params.h"
#include "corelib/firmware/goal_source.h"
#include "corelib/firmware/message_sink.h"
#include "corelib/firmware/state_source.h"
#include "corelib/firmware/step_object.h"
#include "corelib/firmware/vehicle_state_type.h"
#include "corelib/foundation/rate_limited_log.h"

namespace simple_flight {

// Reads the remote-control channels every `rc_read_period_ms` and turns them into goals and goal
// modes, runs the arming state machine (stick gestures held for a time) on the shared vehicle
// state, and keeps the allow-API flag. Owned by the API control channel, which serialises it
// with the command threads; nothing here locks.
class RemoteControl : public GoalSource, public StepObject {
 public:
  // Every pointer is shared, not owned, and outlives the remote control.
  RemoteControl(const FlightCoreParams* params, const BoardTime* board_time,
                const BoardInputs* board_inputs, VehicleStateType* vehicle_state,
                const StateSource* state_estimator, MessageSink* message_sink);

  const AxisQuad<float>& getGoalValue() const override { return goal_; }
  const AxisModeSet& getGoalMode() const override { return goal_mode_; }

  void reset() override;
  // Throws std::invalid_argument "home_geo_point must be supplied to set armed state" when
  // arming completes without a home point (the state stays BeingArmed).
  void update() override;

  bool allowApiControl() const { return allow_api_control_; }

 private:
  enum class Gesture { None, Arm, Disarm, Neutral };

  Gesture readGesture(const float sticks[4]) const;
  void runStateMachine(Gesture gesture, const float sticks[4], uint64_t dt_ms);
  void logState(const char* text);

  // What every step reads first (most steps only see that no reading is due), then what each
  // reading uses, then the rare paths' fields.
  const BoardTime* board_time_;
  uint64_t last_read_ms_ = 0;
  const FlightCoreParams* params_;
  const BoardInputs* board_inputs_;
  VehicleStateType* vehicle_state_;
  AxisQuad<float> goal_;
  AxisModeSet goal_mode_ = AxisModeSet::levelModes();
  float mode_switch_value_ = 0;
  float last_mode_switch_value_ = 0;
  bool allow_api_control_ = false;
  uint64_t gesture_time_ms_ = 0;
  const StateSource* state_estimator_;
  MessageSink* message_sink_;
  common_utils::RateLimitedLog bad_state_log_;
};

}  // namespace simple_flight
