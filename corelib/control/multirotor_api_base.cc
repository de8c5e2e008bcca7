/*
 * Runs one flight command at a time per vehicle and puts a safety check in front of the firmware's
 * commands. A guard object takes the task mutex; a caller that finds it held by another thread
 * raises the shared cancel flag and waits, and the polling loops watch that flag to end early.
 * Checked commands ask the attached evaluator first, and a refusal ends in a side-step or in a
 * stop with an exception. The evaluator pointer and the rotor states have locks of their own, so
 * they can be read without stopping a command.
 */
#include "corelib/control/multirotor_api_base.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "corelib/control/flight_debug_log.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {

using common_utils::Utils::formatString;
using common_utils::Utils::logMessage;

// ---- Command guard ----

MultirotorApiBase::SingleCall::SingleCall(MultirotorApiBase* api) : api_(api) {
  // The mutex is recursive, so a command that runs another on its own thread succeeds here and
  // does not cancel itself.
  if (!api_->task_mutex_.try_lock()) {
    // Another thread runs a command: ask it to stop, then wait for it. The waiting count is
    // raised before the flag so that a command starting meanwhile sees this caller waiting.
    api_->waiting_count_.fetch_add(1);
    api_->cancel_flag_.store(true);
    try {
      api_->task_mutex_.lock();
    } catch (...) {
      // The count must drop on failure too, or settleCancelFlag would see a waiter forever and
      // cancel each later command.
      api_->waiting_count_.fetch_sub(1);
      throw;
    }
    // Dropped before settleCancelFlag runs below, so this caller does not count itself as a waiter
    // and cancel its own command. With two callers waiting, the first to get in brings the count
    // from 2 to 1, finds the flag raised again and gives way to the second.
    api_->waiting_count_.fetch_sub(1);
  }
  // The count changes only while the mutex is held, so zero means that no guard of this thread is
  // open. Nested guards leave the flag alone; clearing it there would lose a cancel meant for the
  // whole command.
  outermost_ = api_->nesting_count_.fetch_add(1) == 0;
  if (outermost_) {
    api_->settleCancelFlag();
  }
}

MultirotorApiBase::SingleCall::~SingleCall() {
  if (outermost_) {
    api_->settleCancelFlag();
  }
  // Lowered before the unlock: the next thread in must read zero to be recognised as outermost.
  api_->nesting_count_.fetch_sub(1);
  api_->task_mutex_.unlock();
}

MultirotorApiBase::SingleTaskCall::SingleTaskCall(MultirotorApiBase* api) : SingleCall(api) {
  // A throw here still runs ~SingleCall, which releases the guard.
  if (isOutermost()) {
    // The parameter hides the accessor of the same name, hence the explicit this.
    this->api()->onTaskStart();
  }
}

// Runs before ~SingleCall, so onTaskEnd still has the guard and no other command can start during
// it.
MultirotorApiBase::SingleTaskCall::~SingleTaskCall() {
  if (!isOutermost()) {
    return;
  }
  try {
    api()->onTaskEnd();
  } catch (const std::exception& e) {
    // An exception leaving a destructor would terminate the program, so the failure is logged
    // instead.
    logMessage(formatString("onTaskEnd failed: %s", e.what()), -2);
  }
}

void MultirotorApiBase::settleCancelFlag() {
  // Clear first, then look for waiters: a caller that starts waiting after the look raises the
  // flag after this store, so its cancel is never overwritten.
  cancel_flag_.store(false);
  if (waiting_count_.load() > 0) {
    cancel_flag_.store(true);
  }
}

void MultirotorApiBase::cancelLastTask() {
  cancel_flag_.store(true);
}

void MultirotorApiBase::doReset() {
  cancelLastTask();
  // Entering the guard blocks until a command on another thread has returned; the temporary hold
  // is released at the end of this function.
  SingleCall wait_for_running_command(this);
}

// ---- Waiting ----

Waiter MultirotorApiBase::waitUntilTrue(const std::function<bool()>& predicate, float timeout_sec) {
  Waiter waiter(getControlPeriod(), timeout_sec, &cancel_flag_);
  if (timeout_sec <= 0) {
    return waiter;
  }
  while (true) {
    // Tested before the first wait, so a condition that already holds completes without spending a
    // period.
    if (predicate()) {
      waiter.complete();
      break;
    }
    if (!waiter.waitNextPeriod()) {
      break;
    }
  }
  return waiter;
}

bool MultirotorApiBase::waitUntilAltitude(float timeout_sec, float z, float margin) {
  return waitUntilTrue(
             [&] {
               // Both ends count: for z = -10 and a margin of 0.5, altitudes from -10.5 to -9.5
               // pass. A NaN position compares false and never completes the wait.
               return std::abs(getPosition().z() - z) <= margin;
             },
             timeout_sec)
      .isComplete();
}

bool MultirotorApiBase::commandForDuration(float duration, const std::function<void()>& send) {
  return waitUntilTrue(
             [&] {
               send();
               // Never true, so only the timeout or a cancel ends the loop. The first send happens
               // at once, before any waiting.
               return false;
             },
             duration)
      .hasTimedOut();
}

// ---- Argument checks ----

void MultirotorApiBase::requireFinite(const char* command, const char* argument, float value) {
  if (!std::isfinite(value)) {
    throw std::invalid_argument(
        formatString("%s: %s must be a finite number, got %f", command, argument, value));
  }
}

void MultirotorApiBase::requireFinite(const char* command, const YawTarget& yaw) {
  requireFinite(command, "yaw_or_rate", yaw.yaw_or_rate);
}

// ---- State ----

Vec3f MultirotorApiBase::getPosition() const {
  // Each of these getters takes a fresh reading. Code that needs position and velocity of the same
  // instant should call getKinematicsEstimated once and use both fields.
  return getKinematicsEstimated().position;
}

Vec3f MultirotorApiBase::getVelocity() const {
  return getKinematicsEstimated().linear_velocity;
}

Quatf MultirotorApiBase::getOrientation() const {
  return getKinematicsEstimated().orientation;
}

MultirotorState MultirotorApiBase::getMultirotorState() const {
  MultirotorState state;
  state.kinematics_estimated = getKinematicsEstimated();
  state.gps_location = getGpsLocation();
  // Taken between the queries, with no lock spanning them, so the fields may be slightly apart in
  // time.
  state.timestamp = getClock()->nowNanos();
  state.landed_state = getLandedState();
  state.rc_data = readRCData();
  state.ready = isReadyToFly(state.ready_message);
  state.can_arm = isArmable();
  return state;
}

RotorStates MultirotorApiBase::getRotorStates() const {
  std::lock_guard<std::mutex> lock(rotor_states_mutex_);
  return rotor_states_;
}

void MultirotorApiBase::setRotorStates(const RotorStates& rotor_states) {
  std::lock_guard<std::mutex> lock(rotor_states_mutex_);
  rotor_states_ = rotor_states;
}

// ---- Operations the base does not support or leaves to firmware ----

void MultirotorApiBase::moveByRC(const RCData& /*data*/) {
  throw VehicleCommandNotImplementedException(
      "moveByRC API is not implemented for this multirotor");
}

void MultirotorApiBase::setSimulatedGroundTruth(const Kinematics* /*kinematics*/,
                                                const EnvironmentModel* /*environment*/) {}

float MultirotorApiBase::getAvoidanceSpeed(float /*risk_dist*/, float configured_speed) const {
  return configured_speed;
}

// ---- Controller gains ----

void MultirotorApiBase::setAngleLevelControllerGains(const std::vector<float>& kp,
                                                     const std::vector<float>& ki,
                                                     const std::vector<float>& kd) {
  setControllerGains(2, kp, ki, kd);
}

void MultirotorApiBase::setAngleRateControllerGains(const std::vector<float>& kp,
                                                    const std::vector<float>& ki,
                                                    const std::vector<float>& kd) {
  setControllerGains(3, kp, ki, kd);
}

void MultirotorApiBase::setVelocityControllerGains(const std::vector<float>& kp,
                                                   const std::vector<float>& ki,
                                                   const std::vector<float>& kd) {
  setControllerGains(4, kp, ki, kd);
}

void MultirotorApiBase::setPositionControllerGains(const std::vector<float>& kp,
                                                   const std::vector<float>& ki,
                                                   const std::vector<float>& kd) {
  setControllerGains(5, kp, ki, kd);
}

// ---- Safety glue ----

void MultirotorApiBase::attachSafetyEval(std::shared_ptr<SafetyEvalInterface> safety_eval_ptr) {
  SingleCall lock(this);
  // The command guard alone is not enough here, since setSafety and safetyEval read the pointer
  // without entering it.
  std::lock_guard<std::mutex> guard(safety_eval_mutex_);
  safety_eval_ptr_ = std::move(safety_eval_ptr);
}

std::shared_ptr<SafetyEvalInterface> MultirotorApiBase::safetyEval() const {
  std::lock_guard<std::mutex> guard(safety_eval_mutex_);
  return safety_eval_ptr_;
}

bool MultirotorApiBase::setSafety(const SafetyReason& enable_reasons, float obs_clearance,
                                  AvoidanceStrategy obs_strategy, float obs_avoidance_vel,
                                  const Vec3f& origin, float xy_length, float max_z, float min_z) {
  // No command guard is entered, so settings can change while a command flies; the local copy
  // keeps the evaluator alive through the call.
  const std::shared_ptr<SafetyEvalInterface> eval = safetyEval();
  if (eval == nullptr) {
    throw std::invalid_argument("The setSafety call requires safety_eval_ptr_ to be set first");
  }
  eval->setSafety(enable_reasons, obs_clearance, obs_strategy, origin, xy_length, max_z, min_z);
  // The evaluator is not given this speed; reactToUnsafe reads it, possibly on another thread,
  // hence the atomic. It stays unchanged if the evaluator throws above.
  obs_avoidance_vel_ = obs_avoidance_vel;
  // logFlightDebug tests this as well; asking first avoids formatting text that would be dropped.
  if (flightDebugEnabled()) {
    logFlightDebug(formatString("obs_avoidance_vel: %f", obs_avoidance_vel_.load()));
  }
  return true;
}

bool MultirotorApiBase::reactToUnsafe(const SafetyEvalInterface& eval,
                                      const SafetyVerdict& verdict) {
  if (verdict.is_safe) {
    return true;
  }
  // The reason must equal the obstacle reason exactly, so an obstacle combined with another reason
  // leads to the stop below.
  const bool side_step = verdict.reason == kSafetyReasonObstacle && eval.getObsStrategy() != 0;
  if (side_step) {
    const float speed = getAvoidanceSpeed(verdict.cur_risk_dist, obs_avoidance_vel_.load());
    // Uses the raw command, since the checked one would come back into this function. Only x and y
    // of the suggestion are used, at the present altitude: speed 0.5 and a suggestion of (0, 1)
    // give vx 0 and vy 0.5.
    commandVelocityZ(speed * verdict.suggested_vec.x(), speed * verdict.suggested_vec.y(),
                     getPosition().z(), YawTarget());
    // False keeps the caller from sending its own command over the side-step.
    return false;
  }
  // Sent before the throw, so that the refused move ends with a stop command rather than with
  // whatever was sent last.
  commandVelocity(0, 0, 0, YawTarget());
  throw UnsafeMoveException(verdict, "");
}

bool MultirotorApiBase::checkVelocitySafety(const Vec3f& velocity) {
  const std::shared_ptr<SafetyEvalInterface> eval = safetyEval();
  if (eval == nullptr) {
    return true;
  }
  return reactToUnsafe(*eval, eval->evalVelocity(getPosition(), velocity, getOrientation()));
}

bool MultirotorApiBase::checkVelocityZSafety(float vx, float vy, float z) {
  const std::shared_ptr<SafetyEvalInterface> eval = safetyEval();
  if (eval == nullptr) {
    return true;
  }
  return reactToUnsafe(*eval, eval->evalVelocityZ(getPosition(), vx, vy, z, getOrientation()));
}

bool MultirotorApiBase::checkPositionSafety(const Vec3f& destination) {
  const std::shared_ptr<SafetyEvalInterface> eval = safetyEval();
  if (eval == nullptr) {
    return true;
  }
  return reactToUnsafe(*eval, eval->evalDestination(destination, getPosition(), getOrientation()));
}

// Attitude and rate arguments hold no velocity to judge, so these wrappers test the estimated
// current one. A side-step drops the command without telling the caller, as nothing is returned.
void MultirotorApiBase::checkedCommandRollPitchYawZ(float roll, float pitch, float yaw, float z) {
  if (checkVelocitySafety(getVelocity())) {
    commandRollPitchYawZ(roll, pitch, yaw, z);
  }
}

void MultirotorApiBase::checkedCommandRollPitchYawThrottle(float roll, float pitch, float yaw,
                                                           float throttle) {
  if (checkVelocitySafety(getVelocity())) {
    commandRollPitchYawThrottle(roll, pitch, yaw, throttle);
  }
}

void MultirotorApiBase::checkedCommandRollPitchYawrateThrottle(float roll, float pitch,
                                                               float yaw_rate, float throttle) {
  if (checkVelocitySafety(getVelocity())) {
    commandRollPitchYawrateThrottle(roll, pitch, yaw_rate, throttle);
  }
}

void MultirotorApiBase::checkedCommandRollPitchYawrateZ(float roll, float pitch, float yaw_rate,
                                                        float z) {
  if (checkVelocitySafety(getVelocity())) {
    commandRollPitchYawrateZ(roll, pitch, yaw_rate, z);
  }
}

void MultirotorApiBase::checkedCommandAngleRatesZ(float roll_rate, float pitch_rate, float yaw_rate,
                                                  float z) {
  if (checkVelocitySafety(getVelocity())) {
    commandAngleRatesZ(roll_rate, pitch_rate, yaw_rate, z);
  }
}

void MultirotorApiBase::checkedCommandAngleRatesWithThrottle(float roll_rate, float pitch_rate,
                                                             float yaw_rate, float throttle) {
  if (checkVelocitySafety(getVelocity())) {
    commandAngleRatesWithThrottle(roll_rate, pitch_rate, yaw_rate, throttle);
  }
}

void MultirotorApiBase::checkedCommandVelocity(float vx, float vy, float vz, const YawTarget& yaw) {
  // Here the requested velocity is judged, not the current one, so an unsafe request is caught
  // before the vehicle picks up that speed.
  if (checkVelocitySafety(Vec3f(vx, vy, vz))) {
    commandVelocity(vx, vy, vz, yaw);
  }
}

void MultirotorApiBase::checkedCommandVelocityZ(float vx, float vy, float z, const YawTarget& yaw) {
  if (checkVelocityZSafety(vx, vy, z)) {
    commandVelocityZ(vx, vy, z, yaw);
  }
}

void MultirotorApiBase::checkedCommandPosition(const Vec3f& position, const YawTarget& yaw) {
  if (checkPositionSafety(position)) {
    commandPosition(position.x(), position.y(), position.z(), yaw);
  }
}

}  // namespace qalt
