#include "corelib/firmware/api_control_channel.h"

#include <cmath>
#include <stdexcept>

namespace simple_flight {

namespace {

constexpr const char* kNoHomeMessage = "home_geo_point must be supplied to set armed state";

}  // namespace

ApiControlChannel::ApiControlChannel(const FlightCoreParams* params, const BoardTime* board_time,
                                     const BoardInputs* board_inputs, MessageSink* message_sink,
                                     const StateSource* state_estimator)
    : params_(params),
      state_estimator_(state_estimator),
      board_time_(board_time),
      board_inputs_(board_inputs),
      remote_control_(params, board_time, board_inputs, &vehicle_state_, state_estimator,
                      message_sink),
      message_sink_(message_sink) {
  checkDefaultVehicleState(params->default_vehicle_state);
}

void ApiControlChannel::reset() {
  StepObject::reset();
  std::lock_guard<std::mutex> lock(mutex_);
  checkDefaultVehicleState(params_->default_vehicle_state);
  if (params_->default_vehicle_state == VehicleStateType::Armed &&
      std::isnan(state_estimator_->getGeoPoint().latitude)) {
    throw std::invalid_argument(kNoHomeMessage);
  }
  vehicle_state_ = params_->default_vehicle_state;
  armed_by_default_ = vehicle_state_ == VehicleStateType::Armed;
  command_ended_ = false;
  remote_control_.reset();
  has_api_control_ = false;
  landed_ = true;
  flying_ = false;
  idle_when_still_ = false;
  last_goal_ms_ = board_time_->millis();
  goal_ = remote_control_.getGoalValue();
  goal_mode_ = remote_control_.getGoalMode();
  publishGoal();
}

void ApiControlChannel::update() {
  StepObject::update();
  std::lock_guard<std::mutex> lock(mutex_);
  remote_control_.update();
  // The sticks moved the state on: an armed state now is theirs, not the default's.
  if (vehicle_state_ != VehicleStateType::Armed) {
    armed_by_default_ = false;
  }

  if (!has_api_control_) {
    goal_ = remote_control_.getGoalValue();
    goal_mode_ = remote_control_.getGoalMode();
  } else if (flying_) {
    if (board_time_->millis() - last_goal_ms_ > params_->api_goal_timeout_ms &&
        !api_goal_timed_out_) {
      if (!command_ended_) {
        message_sink_->log("API call was not received, entering hover mode for safety",
                           kMessageInfo);
      }
      goal_mode_ = AxisModeSet::hoverModes();
      // Hold the current position with a yaw rate of 0.
      goal_ = worldToAxisQuad(state_estimator_->getPosition());
      api_goal_timed_out_ = true;
    }
  }
  // With API control and not flying the last API goal stays in force however old it is.

  if (idle_when_still_) {
    if (!has_api_control_ || !descentAsked()) {
      idle_when_still_ = false;
    } else if (isStill()) {
      idleNow();
    }
  }
  detectLandingAndTakeoff();
  publishGoal();
}

void ApiControlChannel::detectLandingAndTakeoff() {
  const float idle = FlightCoreParams::idle_throttle;
  if (flying_) {
    if (board_inputs_->getAvgMotorOutput() <= idle && isStill()) {
      landed_ = true;
      flying_ = false;
    }
    if (flying_) {
      return;
    }
  }
  if (board_inputs_->getAvgMotorOutput() > idle &&
      std::abs(state_estimator_->getLinearVelocity()[2]) > 0.01f) {
    flying_ = true;
    landed_ = false;
  }
}

bool ApiControlChannel::isStill() const {
  const AxisTriple<float> angular = state_estimator_->getAngularVelocity();
  const AxisTriple<float> linear = state_estimator_->getLinearVelocity();
  bool still = true;
  for (unsigned int i = 0; i < 3; ++i) {
    still = still && std::abs(angular[i]) < landed_speed_threshold &&
            std::abs(linear[i]) < landed_speed_threshold;
  }
  return still;
}

void ApiControlChannel::setIdleGoal() {
  goal_ = AxisQuad<float>(0.0f, 0.0f, 0.0f, params_->rc_min_throttle);
  goal_mode_ = AxisModeSet::ratesOnlyModes();
}

void ApiControlChannel::publishGoal() {
  step_goal_ = goal_;
  step_goal_mode_ = goal_mode_;
}

bool ApiControlChannel::mayRequestApiControl(std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  return mayRequestApiControlLocked(message);
}

bool ApiControlChannel::mayRequestApiControlLocked(std::string& message) {
  if (remote_control_.allowApiControl()) {
    return true;
  }
  message = "Remote Control switch position disallows API control";
  message_sink_->log(message, kMessageRefusal);
  return false;
}

bool ApiControlChannel::holdsApiControl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return has_api_control_;
}

bool ApiControlChannel::requestApiControl(std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!mayRequestApiControlLocked(message)) {
    message_sink_->log("requestApiControl failed", kMessageRefusal);
    return false;
  }
  // A repeated request keeps whatever is flown now, the hover fallback included.
  if (!has_api_control_) {
    has_api_control_ = true;
    // Hold what the sticks asked for until an API goal arrives; the fallback counts from now.
    goal_ = remote_control_.getGoalValue();
    goal_mode_ = remote_control_.getGoalMode();
    last_goal_ms_ = board_time_->millis();
    api_goal_timed_out_ = false;
  }
  message_sink_->log("requestApiControl was successful", kMessageInfo);
  return true;
}

void ApiControlChannel::releaseApiControl() {
  std::lock_guard<std::mutex> lock(mutex_);
  has_api_control_ = false;
  message_sink_->log("releaseApiControl was successful", kMessageInfo);
}

bool ApiControlChannel::submitGoal(const AxisQuad<float>* goal, const AxisModeSet* goal_mode,
                                   std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!has_api_control_) {
    message = "requestApiControl() must be called before using API control";
    message_sink_->log(message, kMessageRefusal);
    return false;
  }
  idle_when_still_ = false;
  if (goal != nullptr) {
    goal_ = *goal;
  }
  if (goal_mode != nullptr) {
    goal_mode_ = *goal_mode;
  }
  last_goal_ms_ = board_time_->millis();
  api_goal_timed_out_ = false;
  return true;
}

bool ApiControlChannel::armVehicle(std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!has_api_control_) {
    message = "Vehicle cannot be armed via API because API has not been given control";
    message_sink_->log(message, kMessageRefusal);
    return false;
  }
  if (vehicle_state_ == VehicleStateType::Armed) {
    // Armed by the default state alone, the vehicle is armed by this request as far as the
    // caller can tell: "already" would read as a fault.
    message = armed_by_default_ ? "Vehicle is armed" : "Vehicle is already armed";
    armed_by_default_ = false;
    message_sink_->log(message, kMessageInfo);
    return true;
  }
  if (vehicle_state_ != VehicleStateType::Inactive &&
      vehicle_state_ != VehicleStateType::BeingDisarmed &&
      vehicle_state_ != VehicleStateType::Disarmed) {
    message =
        "Vehicle cannot be armed because it is not in Inactive, Disarmed or BeingDisarmed state";
    message_sink_->log(message, kMessageRefusal);
    return false;
  }
  if (std::isnan(state_estimator_->getHomeGeoPoint().latitude)) {
    throw std::invalid_argument(kNoHomeMessage);
  }
  vehicle_state_ = VehicleStateType::Armed;
  armed_by_default_ = false;
  setIdleGoal();
  message = "Vehicle is armed";
  message_sink_->log(message, kMessageInfo);
  return true;
}

bool ApiControlChannel::disarmVehicle(std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool disarmable = vehicle_state_ == VehicleStateType::BeingArmed ||
                          vehicle_state_ == VehicleStateType::Armed ||
                          vehicle_state_ == VehicleStateType::Active;
  if (!has_api_control_ || !disarmable) {
    message = "Vehicle cannot be disarmed because it is not in Active, Armed or BeingArmed state";
    message_sink_->log(message, kMessageRefusal);
    return false;
  }
  vehicle_state_ = VehicleStateType::Disarmed;
  armed_by_default_ = false;
  // The motors stop for good: the hover fallback must not spin them up again because the goals
  // that came before the disarm went quiet.
  api_goal_timed_out_ = true;
  goal_ = AxisQuad<float>::zero();
  goal_mode_ = AxisModeSet::ratesOnlyModes();
  message = "Vehicle is disarmed";
  message_sink_->log(message, kMessageInfo);
  return true;
}

void ApiControlChannel::setCommandRunning(bool running) {
  std::lock_guard<std::mutex> lock(mutex_);
  command_ended_ = !running;
}

bool ApiControlChannel::idleOnGround() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A vehicle that does not sink while asked to descend is held up by the ground; the vertical
  // velocity loop would keep its throttle floor there, above the idle the detector looks for.
  if (!has_api_control_ || !descentAsked()) {
    idle_when_still_ = false;
    return false;
  }
  // A landing ends on its vertical speed; the vehicle may still rock or slide a little on the
  // ground (longer when the simulation is starved of the processor), so the idling waits for it.
  if (!isStill()) {
    idle_when_still_ = true;
    return false;
  }
  idleNow();
  return true;
}

bool ApiControlChannel::descentAsked() const {
  return goal_mode_[3] == AxisGoalMode::WorldVelocity && goal_[3] > 0;
}

void ApiControlChannel::idleNow() {
  setIdleGoal();
  idle_when_still_ = false;
  // Counted as a goal, so the hover fallback does not lift the motors again before the
  // detector has seen them idle.
  last_goal_ms_ = board_time_->millis();
  api_goal_timed_out_ = false;
}

VehicleStateType ApiControlChannel::getVehicleState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return vehicle_state_;
}

bool ApiControlChannel::isLanded() const {
  return landed_.load();
}

}  // namespace simple_flight
