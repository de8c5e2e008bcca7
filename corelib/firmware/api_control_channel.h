#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "corelib/firmware/api_control_port.h"
#include "corelib/firmware/board.h"
#include "corelib/firmware/flight_core_params.h"
#include "corelib/firmware/message_sink.h"
#include "corelib/firmware/remote_control.h"
#include "corelib/firmware/state_source.h"
#include "corelib/firmware/step_object.h"

namespace simple_flight {

// Decides whose goals the flight controller follows: the remote control's, or the API's once the
// API holds control. Arms and disarms on API request, hovers in place when API goals stop while
// flying (saying so unless the command that sent them ended), and detects landing and take-off.
//
// Threads: the port operations run on command threads, `reset` and `update` on the physics
// thread; one small lock serialises them (taken with RAII, so a throw never leaves it held).
// `update` ends by publishing the settled goal and modes to the copy that `getGoalValue` and
// `getGoalMode` return, which only the physics thread reads: a controller therefore always sees
// a goal and modes that were submitted together.
class ApiControlChannel : public StepObject, public ApiControlPort {
 public:
  static constexpr float landed_speed_threshold = 0.08f;  // m/s and rad/s

  // Every pointer is shared, not owned. Throws std::invalid_argument when
  // `default_vehicle_state` is one the arming state machine cannot start from (Unknown, Active).
  ApiControlChannel(const FlightCoreParams* params, const BoardTime* board_time,
                    const BoardInputs* board_inputs, MessageSink* message_sink,
                    const StateSource* state_estimator);

  // Throws std::invalid_argument "home_geo_point must be supplied to set armed state" when the
  // default state is Armed and the current geo point is unknown, and for a bad default state.
  void reset() override;
  void update() override;

  const AxisQuad<float>& getGoalValue() const override { return step_goal_; }
  const AxisModeSet& getGoalMode() const override { return step_goal_mode_; }

  bool mayRequestApiControl(std::string& message) override;
  bool holdsApiControl() const override;
  // A grant follows the sticks until an API goal arrives and restarts the goal time-out; a
  // request while control is held changes nothing flown (a hover fallback stays).
  bool requestApiControl(std::string& message) override;
  void releaseApiControl() override;
  bool submitGoal(const AxisQuad<float>* goal, const AxisModeSet* goal_mode,
                  std::string& message) override;
  bool armVehicle(std::string& message) override;
  bool disarmVehicle(std::string& message) override;
  bool idleOnGround() override;
  void setCommandRunning(bool running) override;
  VehicleStateType getVehicleState() const override;
  bool isLanded() const override;
  const StateSource& getStateEstimator() const override { return *state_estimator_; }
  qalt::GeoPoint getHomeGeoPoint() const override { return state_estimator_->getHomeGeoPoint(); }
  qalt::GeoPoint getGeoPoint() const override { return state_estimator_->getGeoPoint(); }

  // The remote control (physics thread, for inspection).
  const RemoteControl& remoteControl() const { return remote_control_; }

 private:
  bool mayRequestApiControlLocked(std::string& message);
  // Every linear and angular velocity component below `landed_speed_threshold`.
  bool isStill() const;
  bool descentAsked() const;
  void idleNow();
  // The goal of an armed vehicle on the ground: rates held at zero, the throttle at its minimum.
  void setIdleGoal();
  void detectLandingAndTakeoff();
  void publishGoal();

  // What each step reads and writes comes first, the remote control's own fields after them
  // and what only the rare paths use last: a step touches the fewest of the vehicle's lines.
  const FlightCoreParams* params_;
  const StateSource* state_estimator_;
  const BoardTime* board_time_;
  const BoardInputs* board_inputs_;

  // The goal the controller follows this step; written only by `reset` and `update`.
  AxisQuad<float> step_goal_;
  AxisModeSet step_goal_mode_ = AxisModeSet::levelModes();

  // Everything below up to the remote control, and the remote control, is guarded by `mutex_`.
  mutable std::mutex mutex_;
  VehicleStateType vehicle_state_ = VehicleStateType::Unknown;
  AxisQuad<float> goal_;
  AxisModeSet goal_mode_ = AxisModeSet::levelModes();
  uint64_t last_goal_ms_ = 0;
  bool has_api_control_ = false;
  bool api_goal_timed_out_ = false;
  // The command that sent the goals has ended: its silence is no lost API call.
  bool command_ended_ = false;
  // Armed since the reset by the default vehicle state alone, never by a request or the sticks.
  bool armed_by_default_ = false;
  // Written under mutex_ like the rest; read without it by every state query.
  std::atomic<bool> landed_{true};
  bool flying_ = false;
  // An idling on the ground asked before the vehicle stood still: it idles once still, while
  // the descent stays asked and no other goal comes.
  bool idle_when_still_ = false;
  RemoteControl remote_control_;

  MessageSink* message_sink_;
};

}  // namespace simple_flight
