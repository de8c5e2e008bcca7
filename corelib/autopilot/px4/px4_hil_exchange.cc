// The PX4 connector's simulation exchange: the sensor messages of every physics step, PX4's
// actuator answers, lock-step, and the handling of PX4's other messages.

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "corelib/autopilot/px4/mavlink_multirotor_api.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/logger.h"
#include "corelib/physics/physics_world.h"
#include "corelib/sensors/distance_sensor.h"
#include "mavlink/messages/mavlink_commands.h"
#include "mavlink/messages/mavlink_messages.h"

namespace qalt {

using common_utils::Utils::logMessage;
using dadizuradu::MavLinkMessage;

namespace {

constexpr uint8_t kSafetyArmedFlag = 128;
constexpr uint32_t kHilEnabledFlag = 32;
constexpr uint64_t kLockStepTimeoutUs = 1000000;
// How long the world waits for an answer before it takes PX4 for gone (steady time): a live PX4 in
// lock-step answers every cycle, however slowly it runs; one that was stopped never does.
constexpr uint64_t kLockStepPatienceNs = 10000000000;
constexpr uint32_t kFieldsUpdated = 7167;        // 0x1BFF
constexpr uint32_t kFieldsResetOnly = 1u << 31;  // the simulation was reset
constexpr uint8_t kAutopilotPx4 = 12;
constexpr uint8_t kTypeFixedWing = 1;
constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

// Update-time message kinds, for logging each kind's first failed send.
enum SendKind { kSendHilSensor = 0, kSendSystemTime, kSendDistance, kSendHilGps };
const char* const kSendKindNames[] = {"HIL_SENSOR", "SYSTEM_TIME", "DISTANCE_SENSOR", "HIL_GPS"};

// Truncation towards zero into the field's type; values beyond its range stop at its limits
// (a plain conversion of those would be undefined).
template <typename T>
T truncated(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value <= static_cast<double>(std::numeric_limits<T>::min())) {
    return std::numeric_limits<T>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<T>::max())) {
    return std::numeric_limits<T>::max();
  }
  return static_cast<T>(value);
}

}  // namespace

uint64_t MavLinkMultirotorApi::clockMicros() const {
  return static_cast<uint64_t>(getGlobalClock()->nowNanos()) / 1000;
}

uint64_t MavLinkMultirotorApi::simTimeMicros() {
  if (lock_step_active_) {
    if (step_time_us_ == 0) {
      step_time_us_ = clockMicros();
    }
    return step_time_us_;
  }
  return clockMicros();
}

// ---------------------------------------------------------------- one sensor cycle

void MavLinkMultirotorApi::update() {
  const uint64_t now_us = static_cast<uint64_t>(getGlobalClock()->nowNanos()) / 1000;
  MultirotorApiBase::update();
  std::shared_ptr<dadizuradu::MavLinkConnection> link = hilLink();
  if (sensors_ == nullptr || !connected_ || !link || !link->isLinkOpen() ||
      !first_heartbeat_seen_) {
    return;
  }
  // A cycle's update and its sensor message are counted together, so that a telemetry record
  // taken between them never holds a sensor message without its update.
  const auto count_cycle = [this](bool sensor_sent) {
    std::lock_guard<std::mutex> lock(telemetry_mutex_);
    ++update_count_;
    if (sensor_sent)
      ++sensor_count_;
  };

  // In lock-step a cycle waits for PX4's answer to the previous one. The world's hold ran out
  // when PX4 has gone; a cycle that finds no answer after a simulated second (a world that
  // stepped without holding) gives up on it too.
  if (lock_step_active_) {
    // A hold still on means this update came without the world waiting for it (a second one in
    // the same step): the answer is still to come, and the hold stays for the next step.
    bool hold_ran_out = false;
    uint64_t hold = own_hold_.load();
    if (hold != 0 && !actuators_received_ && !lockStepHoldIsOn(hold)) {
      hold_ran_out = own_hold_.compare_exchange_strong(hold, 0);
    }
    if (hold_ran_out || now_us > last_update_us_ + kLockStepTimeoutUs) {
      lock_step_active_ = false;
      // Out of lock-step nothing holds the world; a hold left on would wait out its patience.
      liftLockStepHold(own_hold_.exchange(0));
      {
        std::lock_guard<std::mutex> lock(telemetry_mutex_);
        ++lock_step_resets_;
      }
      addStatusMessage("timeout on HilActuatorControlsMessage, resetting lock step mode",
                       kStatusWarning);
    } else if (!actuators_received_) {
      count_cycle(false);
      return;
    }
  }

  last_update_us_ = now_us;
  count_cycle(true);
  step_time_us_ = now_us;

  const ImuData imu = getImuData("");
  const MagnetometerData mag = getMagnetometerData("");
  const BarometerData baro = getBarometerData("");
  try {
    sendHilSensor(imu.linear_acceleration, imu.angular_velocity, mag.magnetic_field_body,
                  baro.pressure * 0.01f, baro.altitude);
    reset_pending_ = false;
  } catch (const std::runtime_error& e) {
    logSendFailureOnce(kSendHilSensor, e);
  }

  // One SYSTEM_TIME per millisecond at most.
  const uint64_t cycle_us = lock_step_active_ ? simTimeMicros() : clockMicros();
  const int32_t ms = static_cast<int32_t>(cycle_us / 1000);
  if (ms != last_system_time_ms_) {
    last_system_time_ms_ = ms;
    dadizuradu::MavLinkSystemTime system_time;
    system_time.time_unix_usec = cycle_us;
    system_time.time_boot_ms = static_cast<uint32_t>(ms);
    sendFromUpdate(system_time, kSendSystemTime);
  }

  if (sensors_->countOfKind(SensorKind::Distance) > 0) {
    const auto* sensor =
        dynamic_cast<const DistanceSensor*>(sensors_->getByKind(SensorKind::Distance, 0));
    if (sensor != nullptr && sensor->getSpec().external_controller) {
      const DistanceSensorData reading = sensor->getOutput();
      try {
        sendDistanceSensor(reading.min_distance * 100, reading.max_distance * 100,
                           reading.distance * 100, 0, 77, reading.relative_pose.orientation);
      } catch (const std::runtime_error& e) {
        logSendFailureOnce(kSendDistance, e);
      }
    }
  }

  if (sensors_->countOfKind(SensorKind::Gps) > 0) {
    const GpsData gps = getGpsData("");
    if (gps.is_valid && gps.gnss.time_utc > last_gps_time_) {
      last_gps_time_ = gps.gnss.time_utc;
      const Vec3f& velocity = gps.gnss.velocity;
      float course = 0;
      if (std::fabs(velocity.x()) > 0.01f || std::fabs(velocity.y()) > 0.01f) {
        course = static_cast<float>(std::atan2(velocity.y(), velocity.x()) * kRadToDeg);
        if (course < 0) {
          course += 360;
        }
      }
      const float velocity_xy =
          std::sqrt(velocity.x() * velocity.x() + velocity.y() * velocity.y());
      try {
        sendHilGps(gps.gnss.geo_point, velocity, velocity_xy, course, gps.gnss.eph, gps.gnss.epv,
                   static_cast<int>(gps.gnss.fix_type));
      } catch (const std::runtime_error& e) {
        logSendFailureOnce(kSendHilGps, e);
      }
    }
  }

  std::lock_guard<std::mutex> lock(telemetry_mutex_);
  update_time_sum_us_ += clockMicros() - now_us;
}

void MavLinkMultirotorApi::sendFromUpdate(dadizuradu::MavLinkMessageBase& message, int kind) {
  std::shared_ptr<dadizuradu::MavLinkNode> node = sensorNode();
  if (!node) {
    return;
  }
  try {
    node->sendTypedMessage(message);
  } catch (const std::runtime_error& e) {
    logSendFailureOnce(kind, e);
  }
}

void MavLinkMultirotorApi::logSendFailureOnce(int kind, const std::exception& error) {
  // A failed send must not stop the physics thread; the first failure of each kind is logged.
  if ((send_failures_logged_.fetch_or(1u << kind) & (1u << kind)) == 0) {
    logMessage(std::string("Sending ") + kSendKindNames[kind] + " to PX4 failed: " + error.what(),
               -2);
  }
}

// ---------------------------------------------------------------- senders

uint64_t MavLinkMultirotorApi::armLockStepHold() {
  PhysicsWorldMembers* world = world_;
  if (!lock_step_active_ || world == nullptr) {
    return 0;
  }
  const uint64_t id =
      world->getRunner().hold(PeriodicRunner::steadyNowNanos() + kLockStepPatienceNs);
  own_hold_ = id;
  return id;
}

bool MavLinkMultirotorApi::liftLockStepHold(uint64_t id) {
  PhysicsWorldMembers* world = world_;
  if (id == 0 || world == nullptr) {
    return false;
  }
  return world->getRunner().release(id);
}

bool MavLinkMultirotorApi::lockStepHoldIsOn(uint64_t id) const {
  PhysicsWorldMembers* world = world_;
  return world != nullptr && world->getRunner().isHolding(id);
}

void MavLinkMultirotorApi::endAutopilotWaits() {
  lock_step_allowed_ = false;
  lock_step_active_ = false;
  liftLockStepHold(own_hold_.exchange(0));
}

void MavLinkMultirotorApi::sendHilSensor(const Vec3f& acceleration, const Vec3f& gyro,
                                         const Vec3f& mag, float abs_pressure, float pressure_alt) {
  if (!simulation_mode_) {
    throw std::logic_error(
        "Attempt to send simulated sensor messages while not in simulation mode");
  }
  dadizuradu::MavLinkHilSensor message;
  message.time_usec = simTimeMicros();
  message.xacc = acceleration.x();
  message.yacc = acceleration.y();
  message.zacc = acceleration.z();
  message.xgyro = gyro.x();
  message.ygyro = gyro.y();
  message.zgyro = gyro.z();
  message.xmag = mag.x();
  message.ymag = mag.y();
  message.zmag = mag.z();
  message.abs_pressure = abs_pressure;
  message.diff_pressure = 0;
  message.pressure_alt = pressure_alt;
  message.temperature = 0;
  message.fields_updated = reset_pending_ ? kFieldsResetOnly : kFieldsUpdated;
  std::shared_ptr<dadizuradu::MavLinkNode> node = sensorNode();
  if (!node) {
    return;
  }
  // Cleared and armed before the send, so an answer that comes back at once is never
  // overwritten; both are undone when the send fails.
  const bool had_answer = actuators_received_.exchange(false);
  const uint64_t previous_sensor_time = last_sensor_time_us_.exchange(message.time_usec);
  const uint64_t hold = armLockStepHold();
  try {
    node->sendTypedMessage(message);
  } catch (...) {
    uint64_t armed = hold;
    own_hold_.compare_exchange_strong(armed, 0);
    liftLockStepHold(hold);
    last_sensor_time_us_ = previous_sensor_time;
    if (had_answer) {
      actuators_received_ = true;
    }
    throw;
  }
}

void MavLinkMultirotorApi::sendHilGps(const GeoPoint& geo_point, const Vec3f& velocity,
                                      float velocity_xy, float course, float eph, float epv,
                                      int fix_type) {
  if (!simulation_mode_) {
    throw std::logic_error("Attempt to send simulated GPS messages while not in simulation mode");
  }
  dadizuradu::MavLinkHilGps message;
  message.time_usec = simTimeMicros();
  message.lat = truncated<int32_t>(geo_point.latitude * 1e7);
  message.lon = truncated<int32_t>(geo_point.longitude * 1e7);
  message.alt = truncated<int32_t>(static_cast<double>(geo_point.altitude) * 1000);
  message.eph = truncated<uint16_t>(eph * 100.0);
  message.epv = truncated<uint16_t>(epv * 100.0);
  message.vel = truncated<uint16_t>(velocity_xy * 100.0);
  message.vn = truncated<int16_t>(velocity.x() * 100.0);
  message.ve = truncated<int16_t>(velocity.y() * 100.0);
  message.vd = truncated<int16_t>(velocity.z() * 100.0);
  message.cog = truncated<uint16_t>(course * 100.0);
  message.fix_type = static_cast<uint8_t>(fix_type);
  message.satellites_visible = 15;
  if (std::shared_ptr<dadizuradu::MavLinkNode> node = sensorNode()) {
    node->sendTypedMessage(message);
    if (message.lat == 0) {
      logMessage("hil_gps.lat was too close to 0", -2);
    }
  }
}

void MavLinkMultirotorApi::sendDistanceSensor(float min_distance, float max_distance,
                                              float current_distance, float sensor_type,
                                              float sensor_id, const Quatf& orientation) {
  if (!simulation_mode_) {
    throw std::logic_error(
        "Attempt to send simulated distance sensor messages while not in simulation mode");
  }
  dadizuradu::MavLinkDistanceSensor message;
  message.time_boot_ms = static_cast<uint32_t>(simTimeMicros() / 1000);
  message.min_distance = truncated<uint16_t>(min_distance);
  message.max_distance = truncated<uint16_t>(max_distance);
  message.current_distance = truncated<uint16_t>(current_distance);
  message.type = static_cast<uint8_t>(sensor_type);
  message.id = static_cast<uint8_t>(sensor_id);
  message.orientation = 100;  // custom: the quaternion says how it is mounted
  message.covariance = 0;
  message.horizontal_fov = 0;
  message.vertical_fov = 0;
  message.signal_quality = 0;
  message.quaternion[0] = orientation.w();
  message.quaternion[1] = orientation.x();
  message.quaternion[2] = orientation.y();
  message.quaternion[3] = orientation.z();
  if (std::shared_ptr<dadizuradu::MavLinkNode> node = sensorNode()) {
    node->sendTypedMessage(message);
  }
}

// ---------------------------------------------------------------- actuators

float MavLinkMultirotorApi::getActuation(unsigned actuator_index) {
  if (!simulation_mode_) {
    throw std::logic_error("Attempt to read motor controls while not in simulation mode");
  }
  std::lock_guard<std::mutex> lock(controls_mutex_);
  return actuator_index < kMotorCount ? motor_controls_[actuator_index] : 0.0f;
}

void MavLinkMultirotorApi::normalizeRotorControls() {
  for (float& x : motor_controls_) {
    if (controls_unit_range_) {
      x = std::min(std::max(0.8f * x + 0.2f, 0.0f), 1.0f);  // idles at 0.2
    } else {
      x = (x + 1) / 2;
    }
  }
}

void MavLinkMultirotorApi::onActuatorControls() {
  actuators_received_ = true;
  if (lock_step_active_ || !lock_step_allowed_) {
    std::lock_guard<std::mutex> lock(telemetry_mutex_);
    actuation_delay_sum_us_ += static_cast<uint32_t>(clockMicros() - last_update_us_);
  } else if (last_actuator_time_usec_ == last_sensor_time_us_) {
    // PX4 answered the exact sensor cycle, so it runs in lock-step. Said once it holds, so that
    // whoever reads the line finds every later cycle in lock-step.
    lock_step_active_ = true;
    addStatusMessage("Enabling lockstep mode");
    // The cycle it answered was sent without a hold. One armed since is for a later cycle the
    // physics thread sent once it saw lock-step on, whose answer is still to come: lifting it
    // here let the world run on unheld until the simulated second's time-out.
    return;
  }
  liftLockStepHold(own_hold_.exchange(0));
}

// ---------------------------------------------------------------- PX4's messages

void MavLinkMultirotorApi::handleMavMessage(
    const std::shared_ptr<dadizuradu::MavLinkConnection>& connection,
    const MavLinkMessage& message) {
  if (connection == hilLink()) {
    ++hil_messages_handled_;
  }
  switch (message.msgid) {
    case dadizuradu::MavLinkHeartbeat::kMessageId:
      handleHeartbeat(message);
      break;
    case dadizuradu::MavLinkStatustext::kMessageId: {
      dadizuradu::MavLinkStatustext status;
      status.decode(message);
      // MAVLink severities 0 to 3 are errors, 4 a warning, the rest notices.
      const int level = status.severity <= 3   ? kStatusError
                        : status.severity == 4 ? kStatusWarning
                                               : 0;
      addStatusMessage(std::string(status.text, strnlen(status.text, sizeof(status.text))), level);
      break;
    }
    case dadizuradu::MavLinkHilControls::kMessageId: {
      if (actuator_controls_seen_) {
        break;  // newer firmware sends HIL_ACTUATOR_CONTROLS, which wins
      }
      std::lock_guard<std::mutex> lock(controls_mutex_);
      dadizuradu::MavLinkHilControls controls;
      controls.decode(message);
      motor_controls_ = {
          controls.roll_ailerons, controls.pitch_elevator, controls.yaw_rudder, controls.throttle,
          controls.aux1,          controls.aux2,           controls.aux3,       controls.aux4};
      normalizeRotorControls();
      onActuatorControls();
      break;
    }
    case dadizuradu::MavLinkHilActuatorControls::kMessageId: {
      actuator_controls_seen_ = true;
      std::lock_guard<std::mutex> lock(controls_mutex_);
      dadizuradu::MavLinkHilActuatorControls controls;
      controls.decode(message);
      last_actuator_time_usec_ = controls.time_usec;
      if ((controls.mode & kSafetyArmedFlag) != 0) {
        for (size_t i = 0; i < kMotorCount; ++i) {
          motor_controls_[i] = controls.controls[i];
        }
        normalizeRotorControls();
      } else {
        motor_controls_.fill(0);
      }
      onActuatorControls();
      break;
    }
    case dadizuradu::MavLinkGpsRawInt::kMessageId: {
      dadizuradu::MavLinkGpsRawInt gps;
      gps.decode(message);
      if (gps.fix_type >= 2 && !gps_locked_) {
        addStatusMessage("Got GPS lock");
        gps_locked_ = true;
      }
      if (!home_reported_ && cachedState().home_valid) {
        addStatusMessage("Got GPS Home Location");
        home_reported_ = true;
      }
      vehicle_talking_ = true;
      connect_wait_.notify_all();
      break;
    }
    case dadizuradu::MavLinkLocalPositionNed::kMessageId: {
      if (cachedState().landed) {
        const float z = getPosition().z();
        std::lock_guard<std::mutex> lock(ground_mutex_);
        const GroundVarianceRing::Result result = ground_ring_.addSample(z);
        if (result.variance >= 0) {
          ground_variance_ = result.variance;
        }
      }
      break;
    }
    case dadizuradu::MavLinkExtendedSysState::kMessageId:
      getLandedState();
      vehicle_talking_ = true;
      connect_wait_.notify_all();
      break;
    case dadizuradu::MavLinkHomePosition::kMessageId:
    case dadizuradu::MavLinkSysStatus::kMessageId:
    case dadizuradu::MavLinkAutopilotVersion::kMessageId:
      vehicle_talking_ = true;
      connect_wait_.notify_all();
      break;
    default:
      break;
  }
}

void MavLinkMultirotorApi::handleHeartbeat(const MavLinkMessage& message) {
  std::lock_guard<std::mutex> lock(heartbeat_mutex_);
  dadizuradu::MavLinkHeartbeat heartbeat;
  heartbeat.decode(message);
  const bool armed = (heartbeat.base_mode & kSafetyArmedFlag) != 0;
  if (armed && !logs_open_) {
    // Flying goes on without a log that cannot be opened; the next armed heartbeat tries again.
    try {
      openMavLinkLogs();
      logs_open_ = true;
    } catch (const std::exception& e) {
      addStatusMessage(std::string("Could not open the MAVLink log: ") + e.what(), kStatusWarning);
    }
  } else if (!armed && logs_open_) {
    closeMavLinkLogs();
    logs_open_ = false;
  }
  if (!armed) {
    std::lock_guard<std::mutex> controls(controls_mutex_);
    motor_controls_.fill(0);
  }
  if (!first_heartbeat_seen_) {
    logMessage("received first heartbeat", 0);
    first_heartbeat_seen_ = true;
    if (heartbeat.autopilot == kAutopilotPx4 && heartbeat.type == kTypeFixedWing) {
      controls_unit_range_ = false;
    }
    return;
  }
  if (simulation_mode_ && !hil_flag_sent_) {
    // Throws while the vehicle link is not usable yet; the connection logs it and the next
    // heartbeat tries again.
    std::shared_ptr<dadizuradu::MavLinkVehicle> peer = connectedVehicle();
    std::lock_guard<std::mutex> mode(mode_change_mutex_);
    dadizuradu::MavCmdDoSetMode command;
    command.mode = static_cast<float>(peer->stateSnapshot().base_mode | kHilEnabledFlag);
    peer->sendCommandLong(command);
    hil_flag_sent_ = true;
  }
}

// ---------------------------------------------------------------- silence watch

void MavLinkMultirotorApi::pollTelemetry() {
  if (!hilLink() || !vehicle()) {
    return;
  }
  // Counts since the previous reading; the link's own counters are left for the 1 Hz record.
  const uint64_t handled = hil_messages_handled_;
  const uint64_t received = handled - hil_messages_polled_;
  hil_messages_polled_ = handled;
  if (received != 0) {
    hil_watch_.stop();
  } else if (!hil_watch_.isRunning()) {
    hil_watch_.start();
  } else if (hil_watch_.seconds() > 10) {
    addStatusMessage(
        "not receiving any messages from HIL, please restart your HIL node and try again",
        kStatusWarning);
    hil_watch_.stop();
  }
}

}  // namespace qalt
