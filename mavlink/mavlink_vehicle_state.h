#ifndef MAVLINK_MAVLINK_VEHICLE_STATE_H_
#define MAVLINK_MAVLINK_VEHICLE_STATE_H_

#include <cstdint>

namespace dadizuradu {

// The picture of an autopilot that a vehicle peer keeps from the messages it hears. Units are
// those of the messages unless a field says otherwise; the *_time fields hold the message's own
// time field widened to 64 bits. Everything starts at zero and keeps its last value.
struct MavLinkVehicleState {
  // ATTITUDE, rad and rad/s.
  float roll = 0;
  float pitch = 0;
  float yaw = 0;
  float roll_rate = 0;
  float yaw_rate = 0;
  float pitch_rate = 0;
  uint64_t attitude_time = 0;

  // GLOBAL_POSITION_INT: degrees, metres, velocities as sent (cm/s), heading in degrees.
  float latitude = 0;
  float longitude = 0;
  float altitude = 0;
  float global_vx = 0;
  float global_vy = 0;
  float global_vz = 0;
  int32_t relative_alt = 0;  // mm
  float heading = 0;
  uint64_t global_time = 0;

  // RC_CHANNELS_SCALED values of ports 0 (entries 0-7) and 1 (8-15); RC_CHANNELS the rest.
  int16_t rc_channels[16] = {};
  uint8_t rc_channel_count = 0;
  uint8_t rc_rssi = 0;
  uint64_t rc_time = 0;

  // SERVO_OUTPUT_RAW, servos 1-8 in µs.
  uint32_t servo_raw[8] = {};
  uint8_t servo_port = 0;
  uint64_t servo_time = 0;

  // HIL_CONTROLS; entries 8-15 are never written.
  float controls[16] = {};
  uint8_t controls_mode = 0;
  uint8_t controls_nav_mode = 0;

  bool landed = false;    // EXTENDED_SYS_STATE on ground
  bool armed = false;     // HEARTBEAT base_mode bit 7
  bool offboard = false;  // in, or just asked for, PX4 OFFBOARD mode
  uint64_t controls_time = 0;

  // LOCAL_POSITION_NED (m, m/s); accelerations from CONTROL_SYSTEM_STATE (m/s²).
  float local_x = 0;
  float local_y = 0;
  float local_z = 0;
  float local_vx = 0;
  float local_vy = 0;
  float local_vz = 0;
  float local_ax = 0;
  float local_ay = 0;
  float local_az = 0;
  uint64_t local_time = 0;

  // ATT_POS_MOCAP; q is w, x, y, z as received.
  float mocap_x = 0;
  float mocap_y = 0;
  float mocap_z = 0;
  float mocap_q[4] = {};
  uint64_t mocap_time = 0;

  // ALTITUDE, metres.
  uint64_t altitude_time = 0;
  float altitude_monotonic = 0;
  float altitude_amsl = 0;
  float altitude_terrain = 0;
  float altitude_local = 0;
  float altitude_relative = 0;
  float bottom_clearance = 0;

  // VFR_HUD.
  float airspeed = 0;
  float groundspeed = 0;
  float hud_altitude = 0;
  float climb_rate = 0;
  int16_t hud_heading = 0;
  uint16_t hud_throttle = 0;

  // HOME_POSITION: degrees and metres; home_valid never returns to false.
  float home_latitude = 0;
  float home_longitude = 0;
  float home_altitude = 0;
  float home_x = 0;
  float home_y = 0;
  float home_z = 0;
  float home_q[4] = {};
  float approach_x = 0;
  float approach_y = 0;
  float approach_z = 0;
  bool home_valid = false;

  // Wall-clock milliseconds since 1970 modulo 2^32.
  uint32_t last_received_id = 0;
  uint64_t last_received_time = 0;
  uint32_t last_sent_id = 0;
  uint64_t last_sent_time = 0;

  uint32_t base_mode = 0;  // of the last heartbeat
};

}  // namespace dadizuradu

#endif  // MAVLINK_MAVLINK_VEHICLE_STATE_H_
