/*
 * Turns incoming MAVLink messages into one mutex-guarded record of the vehicle's state, which
 * callers read as a copy. handleMessage lets the base node see a message first, then picks by
 * message id the fields to store. A caller can notice news by comparing stateVersion between calls
 * and then taking stateSnapshot. Heartbeats and answers to the guided-enable command also track
 * whether offboard control is in force, and a heartbeat can withdraw it. A change of the offboard
 * flag alone does not advance the version.
 */
#include "mavlink/impl/mavlink_vehicle_impl.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "mavlink/format_string.h"
#include "mavlink/mavlink_debug_log.h"

namespace dadizuradu_impl {

using dadizuradu::MavLinkConnection;
using dadizuradu::MavLinkMessage;

namespace {

constexpr uint8_t kAutopilotPx4 = 12;
constexpr int kMainModeOffboard = 6;
constexpr uint16_t kCommandNavGuidedEnable = 92;
constexpr uint8_t kLandedStateOnGround = 1;

template <typename Message>
Message decoded(const MavLinkMessage& msg) {
  Message message;
  message.decode(msg);
  return message;
}

}  // namespace

MavLinkVehicleImpl::MavLinkVehicleImpl(int localSystemId, int localComponentId)
    : MavLinkNodeImpl(localSystemId, localComponentId) {}

MavLinkVehicleImpl::~MavLinkVehicleImpl() {
  // Once a base destructor runs, stateMutex_ and state_ are already destroyed, so a message
  // delivered that late would touch dead members.
  detachConnection();
}

dadizuradu::MavLinkVehicleState MavLinkVehicleImpl::stateSnapshot() {
  // The whole record is copied under the lock, so a reader never gets half of one message's fields
  // mixed with older ones.
  std::lock_guard<std::mutex> lock(stateMutex_);
  return state_;
}

int MavLinkVehicleImpl::stateVersion() {
  // This is a separate lock from the one in stateSnapshot, so a message may arrive between the two
  // calls. Reading the version first means such a message at worst causes one extra look.
  std::lock_guard<std::mutex> lock(stateMutex_);
  return version_;
}

bool MavLinkVehicleImpl::isRcChannelBeyond(int channel, float threshold) {
  // The threshold is checked before the channel, so a bad threshold throws even for a channel that
  // would just give false. Exactly -1 and 1 are accepted.
  if (threshold < -1 || threshold > 1) {
    throw std::runtime_error(dadizuradu::formatString(
        "RC channel threshold is out of range, expecting -1 < threshold < 1, but got %f",
        static_cast<double>(threshold)));
  }
  if (channel < 1 || channel > 16) {
    return false;
  }
  float value = 0;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Channels count from 1 and the array from 0: channel 9 reads element 8, and a stored 5000
    // becomes 0.5.
    value = static_cast<float>(state_.rc_channels[channel - 1]) / 10000.0f;
  }
  // The comparison is strict, so 0.5 is not beyond a threshold of 0.5. A threshold of 0 takes the
  // upper branch and asks for a positive value.
  return threshold < 0 ? value < threshold : value > threshold;
}

void MavLinkVehicleImpl::handleMessage(std::shared_ptr<MavLinkConnection> connection,
                                       const MavLinkMessage& msg) {
  // The connection is moved away here, so nothing below may use it.
  MavLinkNodeImpl::handleMessage(std::move(connection), msg);
  using namespace dadizuradu;  // the message classes
  // MAVLink message ids are 24 bits wide; the mask drops anything above them before the
  // comparison.
  const uint32_t id = msg.msgid & 0xFFFFFF;
  // Most messages advance the version and stamp the record before their fields are copied.
  auto stamped = [this, id](auto&& update) {
    // The lock stays held while update runs, and std::mutex is not recursive, so an update must
    // not call a method that locks stateMutex_. Messages are decoded beforehand to keep the locked
    // part to plain copying.
    std::lock_guard<std::mutex> lock(stateMutex_);
    ++version_;
    state_.last_received_id = id;
    // Only the low 32 bits of the millisecond clock are kept, so the stamp wraps about every 49.7
    // days.
    state_.last_received_time = static_cast<uint32_t>(timeStampMillis());
    update(state_);
  };
  switch (id) {
    case MavLinkHeartbeat::kMessageId:
      updateFromHeartbeat(decoded<MavLinkHeartbeat>(msg));
      break;
    case MavLinkAttitude::kMessageId: {
      const auto m = decoded<MavLinkAttitude>(msg);
      stamped([&m](MavLinkVehicleState& s) {
        s.roll = m.roll;
        s.pitch = m.pitch;
        s.yaw = m.yaw;
        s.roll_rate = m.rollspeed;
        s.pitch_rate = m.pitchspeed;
        s.yaw_rate = m.yawspeed;
        s.attitude_time = m.time_boot_ms;
      });
      break;
    }
    case MavLinkLocalPositionNed::kMessageId: {
      const auto m = decoded<MavLinkLocalPositionNed>(msg);
      stamped([&m](MavLinkVehicleState& s) {
        s.local_x = m.x;
        s.local_y = m.y;
        // In the north-east-down frame z points down, so a vehicle above the origin has a negative
        // local_z.
        s.local_z = m.z;
        s.local_vx = m.vx;
        s.local_vy = m.vy;
        s.local_vz = m.vz;
        s.local_time = m.time_boot_ms;
      });
      break;
    }
    case MavLinkGlobalPositionInt::kMessageId: {
      const auto m = decoded<MavLinkGlobalPositionInt>(msg);
      stamped([&m](MavLinkVehicleState& s) {
        // The message carries scaled integers: a lat of 473977420 becomes about 47.39774 degrees,
        // an alt of 12500 becomes 12.5 and a hdg of 9000 becomes 90. The velocities and
        // relative_alt are stored without scaling.
        s.latitude = static_cast<float>(m.lat) / 1e7f;
        s.longitude = static_cast<float>(m.lon) / 1e7f;
        s.altitude = static_cast<float>(m.alt) / 1000.0f;
        s.global_vx = m.vx;
        s.global_vy = m.vy;
        s.global_vz = m.vz;
        s.relative_alt = m.relative_alt;
        s.heading = static_cast<float>(m.hdg) / 100.0f;
        s.global_time = m.time_boot_ms;
      });
      break;
    }
    case MavLinkRcChannelsScaled::kMessageId: {
      const auto m = decoded<MavLinkRcChannelsScaled>(msg);
      stamped([&m](MavLinkVehicleState& s) {
        // Ports 0 and 1 cover the 16 channels. Another port writes no channel, though the version
        // has already advanced.
        if (m.port > 1) {
          return;
        }
        // Port 0 fills elements 0 to 7 and port 1 fills 8 to 15, so each message replaces one half
        // and leaves the other.
        int16_t* to = s.rc_channels + 8 * m.port;
        const int16_t values[8] = {m.chan1_scaled, m.chan2_scaled, m.chan3_scaled, m.chan4_scaled,
                                   m.chan5_scaled, m.chan6_scaled, m.chan7_scaled, m.chan8_scaled};
        std::copy(values, values + 8, to);
      });
      break;
    }
    case MavLinkServoOutputRaw::kMessageId: {
      const auto m = decoded<MavLinkServoOutputRaw>(msg);
      stamped([&m](MavLinkVehicleState& s) {
        const uint16_t values[8] = {m.servo1_raw, m.servo2_raw, m.servo3_raw, m.servo4_raw,
                                    m.servo5_raw, m.servo6_raw, m.servo7_raw, m.servo8_raw};
        std::copy(values, values + 8, s.servo_raw);
        s.servo_port = m.port;
        s.servo_time = m.time_usec;
      });
      break;
    }
    case MavLinkRcChannels::kMessageId: {
      // Counted as no change: the scaled channels are what readers watch.
      const auto m = decoded<MavLinkRcChannels>(msg);
      std::lock_guard<std::mutex> lock(stateMutex_);
      state_.rc_channel_count = m.chancount;
      state_.rc_rssi = m.rssi;
      state_.rc_time = m.time_boot_ms;
      break;
    }
    case MavLinkVfrHud::kMessageId: {
      const auto m = decoded<MavLinkVfrHud>(msg);
      stamped([&m](MavLinkVehicleState& s) {
        s.airspeed = m.airspeed;
        s.groundspeed = m.groundspeed;
        // These go to their own hud fields, so they don't overwrite the altitude and heading taken
        // from the global position message.
        s.hud_altitude = m.alt;
        s.climb_rate = m.climb;
        s.hud_heading = m.heading;
        s.hud_throttle = m.throttle;
      });
      break;
    }
    case DadIzurAdumandAck::kMessageId: {
      const auto m = decoded<DadIzurAdumandAck>(msg);
      // Acknowledgements of other commands change nothing in the record here.
      if (m.command == kCommandNavGuidedEnable) {
        updateFromGuidedAck(m.result);
      }
      break;
    }
    case MavLinkHilControls::kMessageId: {
      const auto m = decoded<MavLinkHilControls>(msg);
      stamped([&m](MavLinkVehicleState& s) {
        // The order is fixed for readers of controls: roll, pitch, yaw, throttle, then the four
        // auxiliaries.
        const float values[8] = {m.roll_ailerons, m.pitch_elevator, m.yaw_rudder, m.throttle,
                                 m.aux1,          m.aux2,           m.aux3,       m.aux4};
        std::copy(values, values + 8, s.controls);
        s.controls_mode = m.mode;
        s.controls_nav_mode = m.nav_mode;
        s.controls_time = m.time_usec;
      });
      break;
    }
    case MavLinkAttPosMocap::kMessageId: {
      const auto m = decoded<MavLinkAttPosMocap>(msg);
      stamped([&m](MavLinkVehicleState& s) {
        s.mocap_x = m.x;
        s.mocap_y = m.y;
        s.mocap_z = m.z;
        std::copy(m.q, m.q + 4, s.mocap_q);
        s.mocap_time = m.time_usec;
      });
      break;
    }
    case MavLinkAltitude::kMessageId: {
      const auto m = decoded<MavLinkAltitude>(msg);
      stamped([&m](MavLinkVehicleState& s) {
        s.altitude_time = m.time_usec;
        s.altitude_monotonic = m.altitude_monotonic;
        s.altitude_amsl = m.altitude_amsl;
        s.altitude_terrain = m.altitude_terrain;
        s.altitude_local = m.altitude_local;
        s.altitude_relative = m.altitude_relative;
        s.bottom_clearance = m.bottom_clearance;
      });
      break;
    }
    case MavLinkControlSystemState::kMessageId: {
      const auto m = decoded<MavLinkControlSystemState>(msg);
      stamped([&m](MavLinkVehicleState& s) {
        s.local_ax = m.x_acc;
        s.local_ay = m.y_acc;
        s.local_az = m.z_acc;
      });
      break;
    }
    case MavLinkHomePosition::kMessageId: {
      const auto m = decoded<MavLinkHomePosition>(msg);
      stamped([&m](MavLinkVehicleState& s) {
        s.home_latitude = static_cast<float>(m.latitude) / 1e7f;
        s.home_longitude = static_cast<float>(m.longitude) / 1e7f;
        s.home_altitude = static_cast<float>(m.altitude) / 1000.0f;
        s.home_x = m.x;
        s.home_y = m.y;
        s.home_z = m.z;
        std::copy(m.q, m.q + 4, s.home_q);
        s.approach_x = m.approach_x;
        s.approach_y = m.approach_y;
        s.approach_z = m.approach_z;
        // Tells a real home position from the initial values; nothing in this switch clears it
        // again.
        s.home_valid = true;
      });
      break;
    }
    case MavLinkMessageInterval::kMessageId: {
      const auto m = decoded<MavLinkMessageInterval>(msg);
      libraryLog(formatString("Received message interval for msg=%d, interval = %d",
                              static_cast<int>(m.message_id), static_cast<int>(m.interval_us)),
                 0);
      break;
    }
    case MavLinkExtendedSysState::kMessageId: {
      // Every landed state other than on-ground, an undefined one included, counts as not landed.
      const bool landed =
          decoded<MavLinkExtendedSysState>(msg).landed_state == kLandedStateOnGround;
      std::lock_guard<std::mutex> lock(stateMutex_);
      // Repeated reports of the same state leave the version and the stamp alone, so readers wake
      // only for a landing or a takeoff.
      if (landed != state_.landed) {
        ++version_;
        state_.last_received_id = id;
        state_.last_received_time = static_cast<uint32_t>(timeStampMillis());
        state_.landed = landed;
      }
      break;
    }
    default:
      break;
  }
}

// Takes stateMutex_ itself, so call it without the lock. Only a change of the armed bit advances
// the version; base_mode is refreshed on each heartbeat without it.
void MavLinkVehicleImpl::updateFromHeartbeat(const dadizuradu::MavLinkHeartbeat& heartbeat) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  state_.base_mode = heartbeat.base_mode;
  // Bit 128 of base_mode is MAVLink's safety-armed flag.
  const bool armed = (heartbeat.base_mode & 128) != 0;
  if (armed != state_.armed) {
    ++version_;
    state_.armed = armed;
  }
  // The layout of custom_mode belongs to the autopilot, so the decoding below holds for PX4 only.
  // For others the offboard flag stays as it was.
  if (heartbeat.autopilot != kAutopilotPx4) {
    return;
  }
  // PX4 keeps the main mode in bits 16 to 23 and the submode in bits 24 to 31. A custom_mode of
  // 0x04030000 gives mode 0x0403, so main is 3 and sub is 4.
  const int32_t mode = static_cast<int32_t>(heartbeat.custom_mode >> 16);
  const int main = mode & 0xFF;
  const int sub = (mode >> 8) & 0xFF;
  if (main == kMainModeOffboard) {
    state_.offboard = true;
    dadizuradu::libraryLog("MavLinkVehicle: confirmed offboard mode\n", 0);
    lastSeenMode_ = mode;
    return;
  }
  if (state_.offboard) {
    state_.offboard = false;
    dadizuradu::libraryLog("MavLinkVehicle: is no longer in offboard mode\n", 0);
  }
  // Only a mode nobody here asked for, seen for the first time, ends offboard control.
  if (mode != requestedMode_ && mode != lastSeenMode_ && offboardStarted_) {
    // With offboard (mode 6) requested and mode 3 last seen, heartbeats still reporting 3 do not
    // get here, which gives the vehicle time to switch. After 6 has been seen, a return to 3 does.
    state_.offboard = false;
    controlRequested_ = false;
    offboardStarted_ = false;
    dadizuradu::libraryLog(
        dadizuradu::formatString("MavLinkVehicle: detected mode change (mode=%d, submode=%d), "
                                 "will stop trying to do offboard control\n",
                                 main, sub),
        0);
  }
  // Must follow the comparison above, which needs the mode of the previous heartbeat.
  lastSeenMode_ = mode;
}

// Takes stateMutex_ itself and leaves the version unchanged. Results without a case here keep the
// offboard flag as it was.
void MavLinkVehicleImpl::updateFromGuidedAck(uint8_t result) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  switch (result) {
    case 0:
      dadizuradu::libraryLog("### command MavCmdNavGuidedEnableresult: MAV_RESULT_ACCEPTED", 0);
      // Set ahead of the heartbeat's confirmation; a later PX4 heartbeat with another main mode
      // sets it back to false.
      state_.offboard = true;
      break;
    case 1:
      dadizuradu::libraryLog(
          "### command MavCmdNavGuidedEnable result: MAV_RESULT_TEMPORARILY_REJECTED", 0);
      // A temporary rejection says nothing final, so the flag keeps its value.
      break;
    case 3:
      dadizuradu::libraryLog("### command MavCmdNavGuidedEnable result: MAV_RESULT_UNSUPPORTED", 0);
      state_.offboard = false;
      break;
    case 4:
      dadizuradu::libraryLog("### command MavCmdNavGuidedEnable result: MAV_RESULT_FAILED", 0);
      state_.offboard = false;
      break;
    default:
      break;
  }
}

}  // namespace dadizuradu_impl
