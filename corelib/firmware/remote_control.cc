/*
 * Turns stick and switch channels into goals, goal modes, the allow-API flag and the arming state.
 * Steps between readings return early; a due reading collects the sticks, settles mode and API
 * permission, then classifies the sticks as a gesture and passes it to the state machine with the
 * time since the last reading. The vehicle state lives outside this object and is changed here
 * through a pointer.
 */
#include "corelib/firmware/remote_control.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "corelib/foundation/logger.h"
#include "corelib/foundation/string_utils.h"

namespace simple_flight {

RemoteControl::RemoteControl(const FlightCoreParams* params, const BoardTime* board_time,
                             const BoardInputs* board_inputs, VehicleStateType* vehicle_state,
                             const StateSource* state_estimator, MessageSink* message_sink)
    : board_time_(board_time),
      params_(params),
      board_inputs_(board_inputs),
      vehicle_state_(vehicle_state),
      state_estimator_(state_estimator),
      message_sink_(message_sink) {}

void RemoteControl::reset() {
  StepObject::reset();
  // An armed vehicle starts from what its first reading of still sticks gives: idle. A caller
  // that takes API control before that reading then holds the motors at idle, not stopped.
  goal_ = *vehicle_state_ == VehicleStateType::Armed
              ? AxisQuad<float>(0.0f, 0.0f, 0.0f, params_->rc_min_throttle)
              : AxisQuad<float>::zero();
  goal_mode_ = params_->default_goal_mode;
  last_read_ms_ = 0;
  gesture_time_ms_ = 0;
  allow_api_control_ = params_->rc_allow_api_always;
  // Differs from every real switch value, 0 included, so the first reading sets the modes.
  last_mode_switch_value_ = std::numeric_limits<float>::min();
}

void RemoteControl::update() {
  StepObject::update();

  const uint64_t now = board_time_->millis();
  const uint64_t dt = now - last_read_ms_;
  // The comparison is strict: with a period of 50, a step 50 ms after the last reading returns and
  // one at 51 ms reads. The real elapsed time, not the period, then counts towards a gesture's
  // hold.
  if (!(dt > params_->rc_read_period_ms)) {
    return;
  }
  last_read_ms_ = now;

  const bool connected = board_inputs_->isRcConnected();
  // Without a connection all four sticks read 0, which readGesture takes as Neutral for a
  // tolerance from 0 to below 1.
  float sticks[4];
  for (unsigned int axis = 0; axis < 4; ++axis) {
    sticks[axis] = connected ? board_inputs_->readChannel(params_->rc_axis_channels[axis]) : 0.0f;
  }

  if (connected) {
    const float switch_value = board_inputs_->readChannel(params_->rc_mode_switch_channel);
    mode_switch_value_ = switch_value;
    // A NaN on either side counts as no change.
    const bool changed =
        switch_value < last_mode_switch_value_ || switch_value > last_mode_switch_value_;
    if (changed) {
      goal_mode_ = switch_value >= params_->rc_rate_mode_threshold ? AxisModeSet::ratesOnlyModes()
                                                                   : AxisModeSet::levelModes();
      last_mode_switch_value_ = switch_value;
    }
  } else {
    // The fourth axis is left to the state machine, which for an armed vehicle sets it from the
    // zero stick, raised to at least rc_min_throttle.
    goal_[0] = goal_[1] = goal_[2] = 0.0f;
  }

  bool allowed = params_->rc_allow_api_always;
  if (!allowed) {
    allowed = connected ? board_inputs_->readChannel(params_->rc_api_switch_channel) > 0.1f
                        : params_->rc_allow_api_when_disconnected;
  }
  // Logs only when the permission flips, so the line is not repeated at each reading.
  if (allowed != allow_api_control_) {
    message_sink_->log(
        common_utils::Utils::formatString("API control enabled:\t%d", allowed ? 1 : 0),
        kMessageInfo);
    allow_api_control_ = allowed;
  }

  runStateMachine(readGesture(sticks), sticks, dt);
}

// With a tolerance of 0.1, m is 0.9: Arm needs c[2] at 0.9 or more, c[3] at 0.1 or less, c[0] at
// -0.9 or less and c[1] at 0.8 or more, since (0.8 + 1) / 2 is 0.9. Disarm mirrors c[0] and c[2].
// Neutral ignores c[3], so the throttle may stand anywhere.
RemoteControl::Gesture RemoteControl::readGesture(const float c[4]) const {
  const float h = params_->rc_gesture_tolerance;
  const float m = 1.0f - h;
  const bool pitch_back = (c[1] + 1.0f) * 0.5f >= m;
  if (c[2] >= m && c[3] <= h && c[0] <= -m && pitch_back) {
    return Gesture::Arm;
  }
  if (c[2] <= -m && c[3] <= h && c[0] >= m && pitch_back) {
    return Gesture::Disarm;
  }
  auto centred = [h](float v) {
    return v >= -h && v <= h;
  };
  if (centred(c[0]) && centred(c[1]) && centred(c[2])) {
    return Gesture::Neutral;
  }
  return Gesture::None;
}

// Makes at most one transition per reading, and each one clears the gesture time so that a hold in
// one state does not count in the next.
void RemoteControl::runStateMachine(Gesture gesture, const float c[4], uint64_t dt) {
  switch (*vehicle_state_) {
    case VehicleStateType::Inactive:
      if (gesture == Gesture::Arm) {
        logState("Inactive state, Arm request received");
        gesture_time_ms_ += dt;
        if (gesture_time_ms_ > params_->rc_arm_hold_ms) {
          *vehicle_state_ = VehicleStateType::BeingArmed;
          gesture_time_ms_ = 0;
        }
      }
      break;

    case VehicleStateType::BeingArmed:
      logState("Being armed");
      goal_ = AxisQuad<float>(0.0f, 0.0f, 0.0f, FlightCoreParams::idle_throttle);
      if (gesture == Gesture::Neutral) {
        gesture_time_ms_ += dt;
        if (gesture_time_ms_ > params_->rc_neutral_hold_ms) {
          // Checked before the state changes. After a throw the gathered time is kept, so the next
          // neutral reading checks the home point again at once.
          if (std::isnan(state_estimator_->getHomeGeoPoint().latitude)) {
            throw std::invalid_argument("home_geo_point must be supplied to set armed state");
          }
          *vehicle_state_ = VehicleStateType::Armed;
          gesture_time_ms_ = 0;
          logState("Armed");
        }
      }
      break;

    case VehicleStateType::Armed:
      // While the disarm gesture is held, the goals keep the values of the last other reading.
      if (gesture == Gesture::Disarm) {
        logState("Armed state, disarm request received");
        gesture_time_ms_ += dt;
        if (gesture_time_ms_ > params_->rc_disarm_hold_ms) {
          *vehicle_state_ = VehicleStateType::BeingDisarmed;
          gesture_time_ms_ = 0;
        }
      } else {
        // One reading without the gesture drops the time gathered, so disarming needs it in
        // consecutive readings.
        gesture_time_ms_ = 0;
        for (unsigned int axis = 0; axis < 4; ++axis) {
          goal_[axis] = c[axis] * params_->angle_limit[axis];
        }
        if (c[3] < params_->rc_min_throttle) {
          goal_[3] = params_->rc_min_throttle;
        }
      }
      break;

    case VehicleStateType::BeingDisarmed:
      // Levels the first three axes but keeps the throttle goal; the next reading, in Disarmed,
      // zeroes it.
      goal_[0] = goal_[1] = goal_[2] = 0.0f;
      *vehicle_state_ = VehicleStateType::Disarmed;
      gesture_time_ms_ = 0;
      break;

    case VehicleStateType::Disarmed:
      logState("Disarmed");
      goal_ = AxisQuad<float>::zero();
      *vehicle_state_ = VehicleStateType::Inactive;
      gesture_time_ms_ = 0;
      break;

    default:
      // Unknown and Active are refused as the default state when the firmware is built, and no
      // transition leads to them; should one appear, the step goes on and says so now and then.
      bad_state_log_.logMessage("VehicleStateType has unknown value for RemoteControl::update()",
                                -2);
      break;
  }
}

void RemoteControl::logState(const char* text) {
  message_sink_->log(std::string("State:\t ") + text, kMessageInfo);
}

}  // namespace simple_flight
