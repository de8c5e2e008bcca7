/*
 * Flies a vehicle with the simple-flight firmware. Commands become four-axis goals with one mode
 * per axis and go to the core's API control channel; each update steps the core, and the board's
 * motor outputs are read back as actuations. Gains and remote-control input may come from other
 * threads, so they are parked and taken over by the stepping thread, while status lines wait in
 * the message link until drained. The ground truth must be set before the first step, because the
 * board's IMU reads from it.
 */
#include "corelib/firmware/simple_flight_vehicle_api.h"

#include <stdexcept>
#include <utility>

#include "corelib/firmware/axis_quad_copy.h"
#include "corelib/firmware/float_vector_assign.h"
#include "corelib/firmware/rc_data_copy.h"
#include "corelib/firmware/vehicle_state_type.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/string_utils.h"

namespace qalt {

using simple_flight::AxisGoalMode;
using simple_flight::AxisModeSet;
using simple_flight::AxisQuad;

namespace {

constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;
// Sticks on channels 0 to 3, switch bits 0 to 7 on channels 4 to 11.
constexpr size_t kRcChannelCount = 12;

// The yaw value of a target in radians, formed in double and stored as float.
float yawRadians(const YawTarget& yaw) {
  // Serves angles and rates alike: 90 degrees, or 90 degrees per second, gives about 1.571.
  return static_cast<float>(yaw.yaw_or_rate * kDegreesToRadians);
}

AxisGoalMode yawMode(const YawTarget& yaw) {
  return yaw.is_rate ? AxisGoalMode::AngleRate : AxisGoalMode::AngleLevel;
}

// The four-value gain record of one list: attitude kinds keep roll, pitch, yaw on axes 0 to 2;
// world kinds put x, y, z on axes 1, 0 and 3.
AxisQuad<float> gainRecord(uint8_t controller_type, const std::vector<float>& list,
                           float attitude_fourth) {
  // Reads three entries without checking the length, so callers run requireThreeGains first.
  // Entries beyond the third are ignored.
  std::vector<float> values;
  if (controller_type == static_cast<uint8_t>(AxisGoalMode::AngleLevel) ||
      controller_type == static_cast<uint8_t>(AxisGoalMode::AngleRate)) {
    assignFloatVector(values, {list[0], list[1], list[2], attitude_fourth});
  } else {
    // Gains of 1, 2, 3 for x, y, z become the record 2, 1, 0, 3. Axis 2 is yaw, which has no world
    // position loop, so its slot stays 0.
    assignFloatVector(values, {list[1], list[0], 0.0f, list[2]});
  }
  AxisQuad<float> record;
  simple_flight::copyFrom(record, values);
  return record;
}

void requireThreeGains(const char* name, const std::vector<float>& list) {
  if (list.size() < 3) {
    throw std::invalid_argument(common_utils::Utils::formatString(
        "setControllerGains: %s needs 3 values (x, y, z or roll, pitch, yaw), got %zu", name,
        list.size()));
  }
}

}  // namespace

SimpleFlightVehicleApi::SimpleFlightVehicleApi(const MultirotorAirframe* airframe,
                                               const VehicleSettings& vehicle)
    : airframe_(airframe), move_limits_{0.5f, 1.0f, 3.0f, 1.0f, 3.0f, 0.1f, 2.0f} {
  if (airframe_ == nullptr) {
    throw std::invalid_argument("SimpleFlightVehicleApi needs an airframe, got none");
  }
  // Comes before the core is built, because an unusable default state is refused at that point.
  applyVehicleSettings(vehicle);
  // No braking ramp near the end of a path: the firmware's own loops do the braking.
  move_limits_.braking_factor = 0;
  move_limits_.braking_distance_min = 0;

  // The core takes raw pointers to the board and the message link, so both must exist first. Board
  // and core share params_ by address, which is how later changes to it reach them.
  board_ = std::make_unique<simple_flight::SimFlightBoard>(&params_);
  message_link_ = std::make_unique<simple_flight::SimMessageLink>();
  flight_core_ = std::make_unique<simple_flight::FlightCore>(
      &params_, board_.get(), message_link_.get(), &estimator_, &step_truth_);
}

SimpleFlightVehicleApi::~SimpleFlightVehicleApi() = default;

void SimpleFlightVehicleApi::applyVehicleSettings(const VehicleSettings& vehicle) {
  // An empty setting means the vehicle starts armed.
  params_.default_vehicle_state =
      vehicle.default_vehicle_state.empty()
          ? simple_flight::VehicleStateType::Armed
          : simple_flight::vehicleStateTypeFromString(vehicle.default_vehicle_state);
  remote_control_id_ = vehicle.rc.remote_control_id;
  params_.rc_allow_api_when_disconnected = vehicle.rc.allow_api_when_disconnected;
  params_.rc_allow_api_always = vehicle.allow_api_always;
}

// ---------------------------------------------------------------- stepping

void SimpleFlightVehicleApi::update() {
  MultirotorApiBase::update();
  // Both calls must precede the core's step: the first writes queued gains into params_, the
  // second renews the record the core was given at construction. Placed after it, they would take
  // effect one step late.
  applyPendingGains();
  step_truth_.refresh();
  flight_core_->update();
}

void SimpleFlightVehicleApi::doReset() {
  MultirotorApiBase::doReset();
  flight_core_->reset();
}

void SimpleFlightVehicleApi::setSimulatedGroundTruth(const Kinematics* kinematics,
                                                     const EnvironmentModel* environment) {
  // Board and estimator get the same source, so the IMU readings and the estimated state describe
  // the same motion.
  board_->setGroundTruthKinematics(kinematics);
  estimator_.setGroundTruth(kinematics, environment);
}

float SimpleFlightVehicleApi::getActuation(unsigned actuator_index) {
  // The board sizes its motor outputs when it is reset and indexes them without a range check, so
  // a reset must come first and the index must be below motor_count.
  return board_->getMotorOutput(static_cast<uint16_t>(actuator_index));
}

size_t SimpleFlightVehicleApi::getActuatorCount() const {
  return airframe_->rotor_count;
}

// ---------------------------------------------------------------- control and arming

void SimpleFlightVehicleApi::enableApiControl(bool is_enabled) {
  if (is_enabled) {
    std::string message;
    // The message is dropped and nothing is returned, so a caller learns the outcome from
    // isApiControlEnabled.
    flight_core_->apiControl().requestApiControl(message);
  } else {
    flight_core_->apiControl().releaseApiControl();
  }
}

bool SimpleFlightVehicleApi::isApiControlEnabled() const {
  return flight_core_->apiControl().holdsApiControl();
}

bool SimpleFlightVehicleApi::armDisarm(bool arm) {
  std::string message;
  return arm ? flight_core_->apiControl().armVehicle(message)
             : flight_core_->apiControl().disarmVehicle(message);
}

bool SimpleFlightVehicleApi::land(float timeout_sec) {
  requireFinite("land", "timeout_sec", timeout_sec);
  // Held across both steps, so no newer command starts between the landing and the idling.
  SingleTaskCall lock(this);
  // A landing that did not complete returns here, so the motors are not put to idle on a vehicle
  // that may still be in the air.
  if (!MultirotorApiBase::land(timeout_sec)) {
    return false;
  }
  flight_core_->apiControl().idleOnGround();
  return true;
}

GeoPoint SimpleFlightVehicleApi::getHomeGeoPoint() const {
  return flight_core_->apiControl().getHomeGeoPoint();
}

// ---------------------------------------------------------------- status and remote control

void SimpleFlightVehicleApi::onTaskStart() {
  flight_core_->apiControl().setCommandRunning(true);
}

void SimpleFlightVehicleApi::onTaskEnd() {
  flight_core_->apiControl().setCommandRunning(false);
}

void SimpleFlightVehicleApi::drainStatusMessages(std::vector<std::string>& messages) {
  message_link_->drainMessages(messages);
}

RCData SimpleFlightVehicleApi::readRCData() const {
  return rc_data_.get();
}

bool SimpleFlightVehicleApi::writeRCData(const RCData& data) {
  // Counted once before the record changes and once after the board has the input, so a single
  // write moves the count by 2, say from 4 to 6. A reader comparing counts thus notices a write
  // that is still under way.
  rc_writes_.fetch_add(1, std::memory_order_acq_rel);
  rc_data_.update([&data](RCData& held) {
    copyConnectorRecord(held, data);
  });
  // An invalid record is still kept for readRCData, but the board only hears that the connection
  // is gone; its channels hold their earlier values.
  if (!data.is_valid) {
    board_->setRcConnected(false);
  } else {
    // The order is roll, yaw, throttle and negated pitch, so a pitch of 0.3 goes out as -0.3. A
    // switches value of 5 has bits 0 and 2 set, which puts 1 on channels 4 and 6 and 0 on the
    // other switch channels.
    std::vector<float> channels(kRcChannelCount, 0.0f);
    channels[0] = data.roll;
    channels[1] = data.yaw;
    channels[2] = data.throttle;
    channels[3] = -data.pitch;
    for (unsigned bit = 0; bit < 8; ++bit) {
      channels[4 + bit] = ((data.switches >> bit) & 1u) != 0 ? 1.0f : 0.0f;
    }
    // Also marks the remote control as connected, and the board's next update takes the flag and
    // the channels together.
    board_->setInputChannels(channels);
  }
  rc_writes_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void SimpleFlightVehicleApi::prefetchFrame(int stage) const {
  // Stage 0 asks for the lines holding the link's pointer and the write counter. Later stages
  // follow that pointer, so they are cheap only once stage 0's lines have arrived.
  if (stage == 0) {
    __builtin_prefetch(&message_link_);
    __builtin_prefetch(&rc_writes_);
  } else if (message_link_) {
    message_link_->prefetchCount();
  }
  prefetchRotorStates(stage);
}

std::optional<uint64_t> SimpleFlightVehicleApi::countRCWrites() const {
  return rc_writes_.load(std::memory_order_acquire);
}

void SimpleFlightVehicleApi::moveByRC(const RCData& data) {
  writeRCData(data);
}

const SensorSet& SimpleFlightVehicleApi::getSensors() const {
  return airframe_->sensors;
}

// ---------------------------------------------------------------- raw commands

void SimpleFlightVehicleApi::submitGoal(const AxisQuad<float>& goal, const AxisModeSet& goal_mode) {
  // The raw commands below all pass through here. Text written to the message is dropped, and the
  // commands return nothing.
  std::string message;
  flight_core_->apiControl().submitGoal(&goal, &goal_mode, message);
}

void SimpleFlightVehicleApi::commandMotorPWMs(float front_right_pwm, float rear_left_pwm,
                                              float front_left_pwm, float rear_right_pwm) {
  // With every axis in Direct mode the four slots stand for motors, not for roll, pitch, yaw and
  // throttle, so the argument order decides which motor gets which value.
  submitGoal(AxisQuad<float>(front_right_pwm, rear_left_pwm, front_left_pwm, rear_right_pwm),
             AxisModeSet(AxisGoalMode::Direct, AxisGoalMode::Direct, AxisGoalMode::Direct,
                         AxisGoalMode::Direct));
}

void SimpleFlightVehicleApi::commandRollPitchYawrateThrottle(float roll, float pitch,
                                                             float yaw_rate, float throttle) {
  submitGoal(AxisQuad<float>(roll, pitch, yaw_rate, throttle),
             AxisModeSet(AxisGoalMode::AngleLevel, AxisGoalMode::AngleLevel,
                         AxisGoalMode::AngleRate, AxisGoalMode::Direct));
}

void SimpleFlightVehicleApi::commandRollPitchYawZ(float roll, float pitch, float yaw, float z) {
  // The fourth slot carries a throttle in Direct mode or a z to hold in WorldPosition mode. Only
  // the mode tells them apart, so value and mode must be changed together.
  submitGoal(AxisQuad<float>(roll, pitch, yaw, z),
             AxisModeSet(AxisGoalMode::AngleLevel, AxisGoalMode::AngleLevel,
                         AxisGoalMode::AngleLevel, AxisGoalMode::WorldPosition));
}

void SimpleFlightVehicleApi::commandRollPitchYawThrottle(float roll, float pitch, float yaw,
                                                         float throttle) {
  submitGoal(AxisQuad<float>(roll, pitch, yaw, throttle),
             AxisModeSet(AxisGoalMode::AngleLevel, AxisGoalMode::AngleLevel,
                         AxisGoalMode::AngleLevel, AxisGoalMode::Direct));
}

void SimpleFlightVehicleApi::commandRollPitchYawrateZ(float roll, float pitch, float yaw_rate,
                                                      float z) {
  submitGoal(AxisQuad<float>(roll, pitch, yaw_rate, z),
             AxisModeSet(AxisGoalMode::AngleLevel, AxisGoalMode::AngleLevel,
                         AxisGoalMode::AngleRate, AxisGoalMode::WorldPosition));
}

void SimpleFlightVehicleApi::commandAngleRatesZ(float roll_rate, float pitch_rate, float yaw_rate,
                                                float z) {
  submitGoal(AxisQuad<float>(roll_rate, pitch_rate, yaw_rate, z),
             AxisModeSet(AxisGoalMode::AngleRate, AxisGoalMode::AngleRate, AxisGoalMode::AngleRate,
                         AxisGoalMode::WorldPosition));
}

void SimpleFlightVehicleApi::commandAngleRatesWithThrottle(float roll_rate, float pitch_rate,
                                                           float yaw_rate, float throttle) {
  submitGoal(AxisQuad<float>(roll_rate, pitch_rate, yaw_rate, throttle),
             AxisModeSet(AxisGoalMode::AngleRate, AxisGoalMode::AngleRate, AxisGoalMode::AngleRate,
                         AxisGoalMode::Direct));
}

// The world commands put y on axis 0 and x on axis 1.
void SimpleFlightVehicleApi::commandVelocity(float vx, float vy, float vz, const YawTarget& yaw) {
  // A vx of 3 and a vy of 1 with a yaw rate of 90 degrees per second give the goal 1, 3, 1.571,
  // vz, with AngleRate on axis 2.
  submitGoal(AxisQuad<float>(vy, vx, yawRadians(yaw), vz),
             AxisModeSet(AxisGoalMode::WorldVelocity, AxisGoalMode::WorldVelocity, yawMode(yaw),
                         AxisGoalMode::WorldVelocity));
}

void SimpleFlightVehicleApi::commandVelocityZ(float vx, float vy, float z, const YawTarget& yaw) {
  // Mixes modes: the horizontal axes follow velocities while axis 3 holds the position z.
  submitGoal(AxisQuad<float>(vy, vx, yawRadians(yaw), z),
             AxisModeSet(AxisGoalMode::WorldVelocity, AxisGoalMode::WorldVelocity, yawMode(yaw),
                         AxisGoalMode::WorldPosition));
}

void SimpleFlightVehicleApi::commandPosition(float x, float y, float z, const YawTarget& yaw) {
  submitGoal(AxisQuad<float>(y, x, yawRadians(yaw), z),
             AxisModeSet(AxisGoalMode::WorldPosition, AxisGoalMode::WorldPosition, yawMode(yaw),
                         AxisGoalMode::WorldPosition));
}

// ---------------------------------------------------------------- gains

void SimpleFlightVehicleApi::setControllerGains(uint8_t controller_type,
                                                const std::vector<float>& kp,
                                                const std::vector<float>& ki,
                                                const std::vector<float>& kd) {
  // Lets four kinds through and logs and drops the others. The default branch of applyPendingGains
  // relies on this, as it takes whatever remains for WorldPosition.
  switch (static_cast<AxisGoalMode>(controller_type)) {
    case AxisGoalMode::AngleLevel:
    case AxisGoalMode::AngleRate:
    case AxisGoalMode::WorldVelocity:
    case AxisGoalMode::WorldPosition:
      break;
    default:
      common_utils::Utils::logMessage("Unimplemented controller type", -1);
      return;
  }
  // All three lists are checked before anything is queued, so a short one throws without leaving a
  // partial change.
  requireThreeGains("kP", kp);
  requireThreeGains("kI", ki);
  requireThreeGains("kD", kd);
  // The last argument fills axis 3 for the attitude kinds: 1 for kP and 0 for kI and kD. The world
  // kinds ignore it and put their z gain there.
  PendingGains gains{controller_type, gainRecord(controller_type, kp, 1.0f),
                     gainRecord(controller_type, ki, 0.0f), gainRecord(controller_type, kd, 0.0f)};
  // Only queues the gains, because the stepping thread reads params_ without a lock.
  std::lock_guard<std::mutex> guard(gains_mutex_);
  pending_gains_.push_back(std::move(gains));
  gains_pending_.store(true, std::memory_order_release);
}

void SimpleFlightVehicleApi::applyPendingGains() {
  // Most steps have no new gains: they take no lock.
  if (!gains_pending_.load(std::memory_order_acquire))
    return;
  std::vector<PendingGains> pending;
  {
    std::lock_guard<std::mutex> guard(gains_mutex_);
    // Cleared under the mutex that also covers setting it, so gains pushed by another thread are
    // either in this swap or raise the flag again for the next step.
    gains_pending_.store(false, std::memory_order_relaxed);
    if (pending_gains_.empty()) {
      return;
    }
    // Swapping empties the queue at once, so the lock is not held while the gains are written.
    pending.swap(pending_gains_);
  }
  // Goes through the records in order of arrival, so of two for the same kind the later one
  // stands.
  for (const PendingGains& gains : pending) {
    switch (static_cast<AxisGoalMode>(gains.controller_type)) {
      case AxisGoalMode::AngleLevel:
        params_.level_kp = gains.kp;
        params_.level_ki = gains.ki;
        params_.level_kd = gains.kd;
        break;
      case AxisGoalMode::AngleRate:
        params_.rate_kp = gains.kp;
        params_.rate_ki = gains.ki;
        params_.rate_kd = gains.kd;
        break;
      case AxisGoalMode::WorldVelocity:
        params_.velocity_kp = gains.kp;
        params_.velocity_ki = gains.ki;
        params_.velocity_kd = gains.kd;
        break;
      default:
        params_.position_kp = gains.kp;
        params_.position_ki = gains.ki;
        params_.position_kd = gains.kd;
        break;
    }
  }
  // Set once, after the whole batch is in. PID loops copy their gains when they are set up, as in
  // PositionController::setup, so new values in params_ alone do not reach a loop already built.
  params_.gains_changed = true;
}

// ---------------------------------------------------------------- state

BodyKinematics SimpleFlightVehicleApi::getKinematicsEstimated() const {
  // Takes one estimate and fills every field from it, so that position, velocity and the rest
  // belong together.
  const simple_flight::KinematicsEstimate estimate = estimator_.getKinematicsEstimated();
  const auto vec = [](const simple_flight::AxisTriple<float>& v) {
    return Vec3f(v[0], v[1], v[2]);
  };
  BodyKinematics kinematics;
  kinematics.position = vec(estimate.position);
  // Stored as x, y, z, w.
  kinematics.orientation = Quatf(estimate.orientation[3], estimate.orientation[0],
                                 estimate.orientation[1], estimate.orientation[2]);
  kinematics.linear_velocity = vec(estimate.linear_velocity);
  kinematics.angular_velocity = vec(estimate.angular_velocity);
  kinematics.linear_acceleration = vec(estimate.linear_acceleration);
  kinematics.angular_acceleration = vec(estimate.angular_acceleration);
  return kinematics;
}

LandedState SimpleFlightVehicleApi::getLandedState() const {
  // Knows two states only: whatever the control channel does not call landed is reported as
  // flying.
  return flight_core_->apiControl().isLanded() ? LandedState::Landed : LandedState::Flying;
}

GeoPoint SimpleFlightVehicleApi::getGpsLocation() const {
  return flight_core_->apiControl().getGeoPoint();
}

Vec3f SimpleFlightVehicleApi::getPosition() const {
  const simple_flight::AxisTriple<float> p = estimator_.getPosition();
  return Vec3f(p[0], p[1], p[2]);
}

Vec3f SimpleFlightVehicleApi::getVelocity() const {
  const simple_flight::AxisTriple<float> v = estimator_.getLinearVelocity();
  return Vec3f(v[0], v[1], v[2]);
}

Quatf SimpleFlightVehicleApi::getOrientation() const {
  const AxisQuad<float> q = estimator_.getOrientation();
  // The estimator stores w last and Quatf takes it first, so the identity stored as 0, 0, 0, 1
  // becomes Quatf(1, 0, 0, 0).
  return Quatf(q[3], q[0], q[1], q[2]);
}

}  // namespace qalt
