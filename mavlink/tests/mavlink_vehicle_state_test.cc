/*
 * Telemetry messages are delivered to a vehicle over a link to a scripted autopilot, and the tests
 * check what each one does to the vehicle's state. The table-driven test takes a snapshot before
 * and after one delivery, applies the row's expected changes to the first and compares the two as
 * text, along with the state version and the receive stamp. Other tests cover the offboard flag,
 * for which heartbeats and command acknowledgements are both sources, as well as log output and
 * the RC threshold check. The last two run a sender thread against a live vehicle, to look for
 * torn snapshots and for trouble when the vehicle is destroyed amid traffic.
 */
#include "mavlink/mavlink_vehicle_state.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavlink/impl/mavlink_vehicle_impl.h"
#include "mavlink/mavlink_vehicle.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/tests/scripted_autopilot.h"

namespace dadizuradu {
namespace {

using testing::HasSubstr;
using testing_util::PeerOnLink;
using VehicleOnLink = PeerOnLink<MavLinkVehicle>;

// Every field but the wall-clock stamp, so a comparison shows which fields a message touched.
std::string describe(const MavLinkVehicleState& s) {
  std::ostringstream out;
  // Nine significant digits are enough to tell any two different floats apart. With the default of
  // six, a small rounding difference would print alike and pass.
  out.precision(9);
// The unary plus promotes byte-sized and bool fields to int, so they print as numbers and not as
// raw characters. Comparing text also lets a NaN match a NaN, which == would not.
#define FIELD(f) out << #f "=" << +s.f << '\n';
#define ARRAY(f, n)                                \
  for (int i = 0; i < (n); ++i) {                  \
    out << #f "[" << i << "]=" << +s.f[i] << '\n'; \
  }
  // The list is kept by hand: a state field that is not named here can change without any row of
  // the table failing. The array lengths must not exceed those of the members.
  FIELD(roll)
  FIELD(pitch) FIELD(yaw) FIELD(roll_rate) FIELD(yaw_rate) FIELD(pitch_rate) FIELD(
      attitude_time) FIELD(latitude) FIELD(longitude) FIELD(altitude) FIELD(global_vx)
      FIELD(global_vy) FIELD(global_vz) FIELD(relative_alt) FIELD(heading) FIELD(global_time) ARRAY(
          rc_channels, 16) FIELD(rc_channel_count) FIELD(rc_rssi) FIELD(rc_time) ARRAY(servo_raw, 8)
          FIELD(servo_port) FIELD(servo_time) ARRAY(controls, 16) FIELD(controls_mode) FIELD(
              controls_nav_mode) FIELD(landed) FIELD(armed) FIELD(offboard) FIELD(controls_time)
              FIELD(local_x) FIELD(local_y) FIELD(local_z) FIELD(local_vx) FIELD(local_vy) FIELD(
                  local_vz) FIELD(local_ax) FIELD(local_ay) FIELD(local_az) FIELD(local_time)
                  FIELD(mocap_x) FIELD(mocap_y) FIELD(mocap_z) ARRAY(mocap_q, 4) FIELD(mocap_time)
                      FIELD(altitude_time) FIELD(altitude_monotonic) FIELD(altitude_amsl)
                          FIELD(altitude_terrain) FIELD(altitude_local) FIELD(altitude_relative)
                              FIELD(bottom_clearance) FIELD(airspeed) FIELD(groundspeed)
                                  FIELD(hud_altitude) FIELD(climb_rate) FIELD(hud_heading)
                                      FIELD(hud_throttle) FIELD(home_latitude) FIELD(home_longitude)
                                          FIELD(home_altitude) FIELD(home_x) FIELD(home_y)
                                              FIELD(home_z) ARRAY(home_q, 4) FIELD(approach_x)
                                                  FIELD(approach_y) FIELD(approach_z)
                                                      FIELD(home_valid) FIELD(last_received_id)
                                                          FIELD(last_sent_id) FIELD(last_sent_time)
                                                              FIELD(base_mode)
#undef FIELD
#undef ARRAY
                                                                  return out.str();
}

// The message type has to be named by the caller, as it cannot be deduced from a lambda. Fields
// that fill leaves alone keep the message's defaults, and the base pointer lets messages of
// different types share one table.
template <typename Message>
std::shared_ptr<MavLinkMessageBase> message(const std::function<void(Message&)>& fill) {
  auto m = std::make_shared<Message>();
  m->sysid = testing_util::ScriptedAutopilot::kSystemId;
  m->compid = testing_util::ScriptedAutopilot::kComponentId;
  fill(*m);
  return m;
}

// One row of the table: a message and all the effects it may have. Whatever expect does not change
// must stay as it was.
struct UpdateCase {
  const char* name;
  std::shared_ptr<MavLinkMessageBase> message;
  // Applies to the state before what the message should change (the stamp's id included).
  std::function<void(MavLinkVehicleState&)> expect;
  // How far the state version must move: 1 for a message that counts as a change, 0 for one that a
  // caller polling the version will not notice.
  int versionStep;
  // When true, last_received_time must fall within the delivery; when false, it must keep its
  // earlier value.
  bool stamped;
};

// Each row runs on a fresh link, so rows do not depend on each other or on their order. Values
// within a message mostly differ, so that two swapped fields show up.
std::vector<UpdateCase> updateCases() {
  return {
      {"attitude", message<MavLinkAttitude>([](MavLinkAttitude& m) {
         m.time_boot_ms = 1234;
         m.roll = 0.1f;
         m.pitch = 0.2f;
         m.yaw = 0.3f;
         m.rollspeed = 0.4f;
         m.pitchspeed = 0.5f;
         m.yawspeed = 0.6f;
       }),
       [](MavLinkVehicleState& s) {
         s.roll = 0.1f;
         s.pitch = 0.2f;
         s.yaw = 0.3f;
         s.roll_rate = 0.4f;
         s.pitch_rate = 0.5f;
         s.yaw_rate = 0.6f;
         s.attitude_time = 1234;
         s.last_received_id = 30;
       },
       1, true},
      {"local position", message<MavLinkLocalPositionNed>([](MavLinkLocalPositionNed& m) {
         m.time_boot_ms = 55;
         m.x = 1;
         m.y = 2;
         m.z = -3;
         m.vx = 0.5f;
         m.vy = 0.6f;
         m.vz = 0.7f;
       }),
       [](MavLinkVehicleState& s) {
         s.local_x = 1;
         s.local_y = 2;
         s.local_z = -3;
         s.local_vx = 0.5f;
         s.local_vy = 0.6f;
         s.local_vz = 0.7f;
         s.local_time = 55;
         s.last_received_id = 32;
       },
       1, true},
      {"global position, no heading",
       message<MavLinkGlobalPositionInt>([](MavLinkGlobalPositionInt& m) {
         m.time_boot_ms = 77;
         m.lat = 473977418;
         m.lon = -85455939;
         m.alt = 488123;
         m.relative_alt = 1500;
         m.vx = 12;
         m.vy = -34;
         m.vz = 5;
         // The unknown heading gets no special case: 65535 is scaled like any other value and
         // comes out as 65535 / 100 = 655.35.
         m.hdg = 65535;
       }),
       [](MavLinkVehicleState& s) {
         // The integer becomes a float before the division. Floats of this size are 32 apart, so
         // 473977418 is first rounded to 473977408; doing the sum in double could end in a
         // different last digit, which describe would show.
         s.latitude = 473977418.0f / 1e7f;
         s.longitude = -85455939.0f / 1e7f;
         // Altitude is divided by 1000, 488123 giving 488.123, while relative_alt and the three
         // velocities are expected exactly as sent.
         s.altitude = 488.123f;
         s.global_vx = 12;
         s.global_vy = -34;
         s.global_vz = 5;
         s.relative_alt = 1500;
         s.heading = 655.35f;
         s.global_time = 77;
         s.last_received_id = 33;
       },
       1, true},
      {"scaled channels of port 1",
       message<MavLinkRcChannelsScaled>([](MavLinkRcChannelsScaled& m) {
         m.port = 1;
         m.chan1_scaled = 100;
         m.chan2_scaled = -200;
         m.chan3_scaled = 300;
         m.chan4_scaled = 400;
         m.chan5_scaled = 500;
         m.chan6_scaled = 600;
         m.chan7_scaled = 700;
         m.chan8_scaled = -10000;
       }),
       [](MavLinkVehicleState& s) {
         const int16_t values[8] = {100, -200, 300, 400, 500, 600, 700, -10000};
         // Port 1 fills the second group of eight: chan1_scaled lands at index 8 and chan8_scaled
         // at index 15. The first eight entries must keep their values.
         std::copy(values, values + 8, s.rc_channels + 8);
         s.last_received_id = 34;
       },
       1, true},
      {"scaled channels of port 2 are dropped",
       message<MavLinkRcChannelsScaled>([](MavLinkRcChannelsScaled& m) {
         m.port = 2;
         m.chan1_scaled = 100;
       }),
       [](MavLinkVehicleState& s) {
         // The channel values are dropped, yet the message still counts as received: the id, the
         // version and the stamp all move.
         s.last_received_id = 34;
       },
       1, true},
      {"servo outputs, the first eight",
       message<MavLinkServoOutputRaw>([](MavLinkServoOutputRaw& m) {
         m.time_usec = 999;
         m.port = 3;
         m.servo1_raw = 1100;
         m.servo2_raw = 1200;
         m.servo3_raw = 1300;
         m.servo4_raw = 1400;
         m.servo5_raw = 1500;
         m.servo6_raw = 1600;
         m.servo7_raw = 1700;
         m.servo8_raw = 65535;
         // The ninth output has no place in the expected state, so its value must not turn up in
         // the eight entries of servo_raw.
         m.servo9_raw = 1900;
       }),
       [](MavLinkVehicleState& s) {
         const uint32_t values[8] = {1100, 1200, 1300, 1400, 1500, 1600, 1700, 65535};
         std::copy(values, values + 8, s.servo_raw);
         s.servo_port = 3;
         s.servo_time = 999;
         s.last_received_id = 36;
       },
       1, true},
      {"rc channels move no version", message<MavLinkRcChannels>([](MavLinkRcChannels& m) {
         m.time_boot_ms = 321;
         m.chancount = 12;
         m.rssi = 200;
         m.chan1_raw = 1500;
       }),
       [](MavLinkVehicleState& s) {
         // The raw value 1500 of channel 1 must not reach rc_channels, which the scaled messages
         // fill. Because neither version nor stamp moves, a caller that waits on the version does
         // not learn of a new rc_time.
         s.rc_channel_count = 12;
         s.rc_rssi = 200;
         s.rc_time = 321;
       },
       0, false},
      {"hud", message<MavLinkVfrHud>([](MavLinkVfrHud& m) {
         m.airspeed = 1.5f;
         m.groundspeed = 2.5f;
         m.heading = -12;
         m.throttle = 55;
         m.alt = 488.5f;
         m.climb = -0.25f;
       }),
       [](MavLinkVehicleState& s) {
         s.airspeed = 1.5f;
         s.groundspeed = 2.5f;
         s.hud_heading = -12;
         s.hud_throttle = 55;
         s.hud_altitude = 488.5f;
         s.climb_rate = -0.25f;
         s.last_received_id = 74;
       },
       1, true},
      {"hil controls", message<MavLinkHilControls>([](MavLinkHilControls& m) {
         // Larger than 2^32 on purpose: a time cut to 32 bits would come out as 705032704 and fail
         // the comparison.
         m.time_usec = 5000000000ull;
         m.roll_ailerons = 0.1f;
         m.pitch_elevator = 0.2f;
         m.yaw_rudder = 0.3f;
         m.throttle = 0.4f;
         m.aux1 = 0.5f;
         m.aux2 = 0.6f;
         m.aux3 = 0.7f;
         m.aux4 = 0.8f;
         m.mode = 9;
         m.nav_mode = 4;
       }),
       [](MavLinkVehicleState& s) {
         const float values[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
         // The eight values fill the first half of the sixteen controls; the second half must stay
         // untouched.
         std::copy(values, values + 8, s.controls);
         s.controls_mode = 9;
         s.controls_nav_mode = 4;
         s.controls_time = 5000000000ull;
         s.last_received_id = 91;
       },
       1, true},
      {"motion capture", message<MavLinkAttPosMocap>([](MavLinkAttPosMocap& m) {
         m.time_usec = 42;
         m.q[0] = 0.5f;
         m.q[1] = -0.5f;
         m.q[2] = 0.25f;
         m.q[3] = 0.75f;
         m.x = 1;
         m.y = -2;
         m.z = 3;
         m.covariance[0] = 9;
       }),
       [](MavLinkVehicleState& s) {
         s.mocap_q[0] = 0.5f;
         s.mocap_q[1] = -0.5f;
         s.mocap_q[2] = 0.25f;
         s.mocap_q[3] = 0.75f;
         s.mocap_x = 1;
         s.mocap_y = -2;
         s.mocap_z = 3;
         s.mocap_time = 42;
         s.last_received_id = 138;
       },
       1, true},
      {"altitudes", message<MavLinkAltitude>([](MavLinkAltitude& m) {
         m.time_usec = 43;
         m.altitude_monotonic = 1;
         m.altitude_amsl = 2;
         m.altitude_local = 3;
         m.altitude_relative = 4;
         m.altitude_terrain = 5;
         m.bottom_clearance = 6;
       }),
       [](MavLinkVehicleState& s) {
         s.altitude_time = 43;
         s.altitude_monotonic = 1;
         s.altitude_amsl = 2;
         s.altitude_local = 3;
         s.altitude_relative = 4;
         s.altitude_terrain = 5;
         s.bottom_clearance = 6;
         s.last_received_id = 141;
       },
       1, true},
      {"control system state gives only the accelerations",
       message<MavLinkControlSystemState>([](MavLinkControlSystemState& m) {
         m.time_usec = 44;
         m.x_acc = 1;
         m.y_acc = 2;
         m.z_acc = 3;
         m.x_vel = 7;
         m.z_pos = 8;
       }),
       [](MavLinkVehicleState& s) {
         // The velocity, position and time in the message are set but expected nowhere, so
         // local_vx, local_z and local_time must keep what they had.
         s.local_ax = 1;
         s.local_ay = 2;
         s.local_az = 3;
         s.last_received_id = 146;
       },
       1, true},
      {"home", message<MavLinkHomePosition>([](MavLinkHomePosition& m) {
         m.latitude = 473977418;
         m.longitude = 85455939;
         m.altitude = 100000;
         m.x = 1;
         m.y = 2;
         m.z = 3;
         m.q[0] = 1;
         m.q[3] = -0.5f;
         m.approach_x = 4;
         m.approach_y = 5;
         m.approach_z = 6;
       }),
       [](MavLinkVehicleState& s) {
         s.home_latitude = 473977418.0f / 1e7f;
         s.home_longitude = 85455939.0f / 1e7f;
         s.home_altitude = 100;
         s.home_x = 1;
         s.home_y = 2;
         s.home_z = 3;
         s.home_q[0] = 1;
         s.home_q[3] = -0.5f;
         s.approach_x = 4;
         s.approach_y = 5;
         s.approach_z = 6;
         // The message has no such field; receiving a home position is what turns the flag on.
         s.home_valid = true;
         s.last_received_id = 242;
       },
       1, true},
      {"landed", message<MavLinkExtendedSysState>([](MavLinkExtendedSysState& m) {
         m.landed_state = 1;
       }),
       [](MavLinkVehicleState& s) {
         s.landed = true;
         s.last_received_id = 245;
       },
       1, true},
      {"flying repeats not landed: nothing changes",
       message<MavLinkExtendedSysState>([](MavLinkExtendedSysState& m) {
         // Landed state 2 means in the air, and a fresh vehicle already holds landed as false.
         // With no change to the flag, even the last received id stays as it was.
         m.landed_state = 2;
       }),
       [](MavLinkVehicleState&) {}, 0, false},
      {"armed heartbeat", message<MavLinkHeartbeat>([](MavLinkHeartbeat& m) {
         m.autopilot = 12;
         // 209 is 128 + 81, where 128 is MAVLink's armed bit. The disarmed row below sends the
         // remaining 81. Heartbeats leave the received id and the stamp alone in both.
         m.base_mode = 209;
       }),
       [](MavLinkVehicleState& s) {
         s.base_mode = 209;
         s.armed = true;
       },
       1, false},
      {"disarmed heartbeat keeps the version", message<MavLinkHeartbeat>([](MavLinkHeartbeat& m) {
         m.autopilot = 12;
         m.base_mode = 81;
       }),
       [](MavLinkVehicleState& s) {
         // Only base_mode differs here, as armed was false already, and a new base mode by itself
         // does not move the version.
         s.base_mode = 81;
       },
       0, false},
      {"another autopilot in offboard mode: only the base mode",
       message<MavLinkHeartbeat>([](MavLinkHeartbeat& m) {
         m.autopilot = 3;
         m.base_mode = 128;
         // Main mode 6 is offboard in PX4's layout of custom_mode, but autopilot 3 is not PX4, so
         // offboard must stay false. The armed bit in base_mode is honoured whatever the
         // autopilot.
         m.custom_mode = 6u << 16;
       }),
       [](MavLinkVehicleState& s) {
         s.base_mode = 128;
         s.armed = true;
       },
       1, false},
      {"message interval changes nothing",
       message<MavLinkMessageInterval>([](MavLinkMessageInterval& m) {
         m.message_id = 30;
         m.interval_us = 20000;
       }),
       [](MavLinkVehicleState&) {}, 0, false},
  };
}

uint32_t wallMillis() {
  // Reads the clock through a throwaway vehicle that is never connected. The cast keeps the low 32
  // bits, which wrap about every 49.7 days.
  return static_cast<uint32_t>(MavLinkVehicle(1, 1).timeStampMillis());
}

TEST(MavLinkVehicleState, EachTelemetryMessageUpdatesItsFieldsVersionAndStamp) {
  for (const UpdateCase& c : updateCases()) {
    SCOPED_TRACE(c.name);
    VehicleOnLink link;
    const MavLinkVehicleState before = link.node.stateSnapshot();
    const int version = link.node.stateVersion();
    const uint32_t start = wallMillis();
    // The checks below read the state at once, so they rely on the vehicle having handled the
    // message by the time deliver returns.
    link.deliver(*c.message);
    const uint32_t end = wallMillis();
    const MavLinkVehicleState after = link.node.stateSnapshot();
    // Starting from the earlier snapshot, and not from an empty state, makes any unexpected change
    // a failure too.
    MavLinkVehicleState expected = before;
    c.expect(expected);
    EXPECT_EQ(describe(after), describe(expected));
    EXPECT_EQ(link.node.stateVersion(), version + c.versionStep);
    // For example, with start 4294967290, a stamp of 4 and end 10, the differences are 10 and 16,
    // so the check holds across the wrap. A stamp older than start would give a huge difference
    // and fail.
    if (c.stamped) {
      // Differences modulo 2^32, so a wrap of the clock between the reads does no harm.
      EXPECT_LE(static_cast<uint32_t>(after.last_received_time - start), end - start);
    } else {
      EXPECT_EQ(after.last_received_time, before.last_received_time);
    }
  }
}

TEST(MavLinkVehicleState, RepeatedLandedStateChangesNothingAndUndefinedIsNotLanded) {
  VehicleOnLink link;
  const auto state = [](uint8_t landed) {
    MavLinkExtendedSysState m;
    m.landed_state = landed;
    return m;
  };
  link.deliver(state(1));
  // The baseline is read after the first landed message, which itself moves the version; only the
  // repeat is measured against it.
  const int version = link.node.stateVersion();
  const MavLinkVehicleState landed = link.node.stateSnapshot();
  link.deliver(state(1));
  EXPECT_EQ(link.node.stateVersion(), version);
  EXPECT_EQ(link.node.stateSnapshot().last_received_time, landed.last_received_time);
  // State 0 is MAVLink's undefined value. It is treated as not landed, and as the flag goes from
  // true to false, the version moves by one.
  link.deliver(state(0));
  EXPECT_FALSE(link.node.stateSnapshot().landed);
  EXPECT_EQ(link.node.stateVersion(), version + 1);
}

// Builds a heartbeat with PX4's packing of custom_mode: main mode in bits 16 to 23, sub mode in
// bits 24 to 31. Main mode 4 with sub mode 3 gives 772 << 16. The shift is done on an int, so
// subMode must stay below 128 to keep clear of the sign bit.
MavLinkHeartbeat px4Heartbeat(int mainMode, int subMode = 0, uint8_t autopilot = 12) {
  MavLinkHeartbeat m;
  m.type = 2;
  m.autopilot = autopilot;
  m.custom_mode = static_cast<uint32_t>(((subMode << 8) | mainMode) << 16);
  return m;
}

TEST(MavLinkVehicleState, OffboardFollowsPx4HeartbeatsAndIsConfirmedOnEachOne) {
  VehicleOnLink link;
  testing::internal::CaptureStdout();
  link.deliver(px4Heartbeat(6, 0, 3));  // not PX4: ignored
  EXPECT_FALSE(link.node.stateSnapshot().offboard);
  link.deliver(px4Heartbeat(6));
  // The second, identical heartbeat is needed: the log must hold the confirmation twice, though
  // the flag changes only once.
  link.deliver(px4Heartbeat(6));
  EXPECT_TRUE(link.node.stateSnapshot().offboard);
  const int version = link.node.stateVersion();
  link.deliver(px4Heartbeat(3));
  EXPECT_FALSE(link.node.stateSnapshot().offboard);
  // Leaving offboard mode clears the flag without moving the version, so polling the version does
  // not reveal it.
  EXPECT_EQ(link.node.stateVersion(), version);
  const std::string log = testing::internal::GetCapturedStdout();
  const std::string confirmed = "MavLinkVehicle: confirmed offboard mode\n";
  const size_t first = log.find(confirmed);
  // This has to stop the test on failure: npos + 1 wraps to 0, and the next search would start
  // from the beginning again.
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find(confirmed, first + 1), std::string::npos);
  EXPECT_THAT(log, HasSubstr("MavLinkVehicle: is no longer in offboard mode\n"));
  // Nobody asked for offboard control here, so no mode change is detected.
  EXPECT_THAT(log, testing::Not(HasSubstr("detected mode change")));
}

TEST(MavLinkVehicleState, GuidedEnableAcknowledgementsSetOrClearOffboard) {
  struct Case {
    uint8_t result;
    bool offboardBefore;
    bool offboardAfter;
    const char* log;
  };
  // Result 0 sets the flag, 1 and 2 leave it as it was, and 3 and 4 clear it. The log texts are
  // matched literally, spacing included.
  const Case cases[] = {
      {0, false, true, "### command MavCmdNavGuidedEnableresult: MAV_RESULT_ACCEPTED"},
      {1, true, true, "### command MavCmdNavGuidedEnable result: MAV_RESULT_TEMPORARILY_REJECTED"},
      {1, false, false,
       "### command MavCmdNavGuidedEnable result: MAV_RESULT_TEMPORARILY_REJECTED"},
      {2, true, true, nullptr},
      {3, true, false, "### command MavCmdNavGuidedEnable result: MAV_RESULT_UNSUPPORTED"},
      {4, true, false, "### command MavCmdNavGuidedEnable result: MAV_RESULT_FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "result " << +c.result << " from " << c.offboardBefore);
    VehicleOnLink link;
    if (c.offboardBefore) {
      // A PX4 heartbeat in main mode 6 is how a row starts with offboard on. The version and the
      // output capture are both taken after it, so they show the acknowledgement's effect alone.
      link.deliver(px4Heartbeat(6));
    }
    const int version = link.node.stateVersion();
    DadIzurAdumandAck ack;
    // 92 is MAVLink's guided enable command.
    ack.command = 92;
    ack.result = c.result;
    testing::internal::CaptureStdout();
    link.deliver(ack);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(link.node.stateSnapshot().offboard, c.offboardAfter);
    EXPECT_EQ(link.node.stateVersion(), version);
    // A null text means the acknowledgement must print nothing that names the command.
    if (c.log != nullptr) {
      EXPECT_THAT(log, HasSubstr(c.log));
    } else {
      EXPECT_THAT(log, testing::Not(HasSubstr("MavCmdNavGuidedEnable")));
    }
  }
  // Another command's acceptance leaves offboard alone.
  VehicleOnLink link;
  DadIzurAdumandAck ack;
  ack.command = 400;
  link.deliver(ack);
  EXPECT_FALSE(link.node.stateSnapshot().offboard);
}

TEST(MavLinkVehicleState, MessageIntervalIsLogged) {
  VehicleOnLink link;
  // The table above expects no state change from this message, so the log line is what shows it
  // arrived. The interval is printed in microseconds, as sent.
  MavLinkMessageInterval interval;
  interval.message_id = 242;
  interval.interval_us = 1000000;
  testing::internal::CaptureStdout();
  link.deliver(interval);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("Received message interval for msg=242, interval = 1000000"));
}

TEST(MavLinkVehicleState, RcChannelThresholdTest) {
  PeerOnLink<dadizuradu_impl::MavLinkVehicleImpl> link;
  MavLinkRcChannelsScaled channels;
  channels.port = 0;
  // Scaled channels run from -10000 to 10000 for -1 to 1, so this is 0.06, just past the 0.05
  // threshold. Channel 6 sits exactly on it at 0.05, and channel 7 is at -0.06.
  channels.chan5_scaled = 600;
  channels.chan6_scaled = 500;
  channels.chan7_scaled = -600;
  link.deliver(channels);
  // The same message object is sent again for channels 9 to 16. If the port were ignored, its
  // zeros would overwrite channels 5 to 7 and the first case would fail.
  channels.port = 1;
  channels.chan5_scaled = 0;
  channels.chan6_scaled = 0;
  channels.chan7_scaled = 0;
  channels.chan8_scaled = 10000;  // channel 16
  link.deliver(channels);
  struct Case {
    int channel;
    float threshold;
    bool beyond;
  };
  // The sign of the threshold picks the direction: a positive one asks whether the channel is
  // above it, a negative one whether it is below. The comparison is strict, so a full 1.0 is not
  // beyond 1.0. Channels outside 1 to 16 and a NaN threshold give false and do not throw.
  const Case cases[] = {
      {5, 0.05f, true},  {6, 0.05f, false},         {7, -0.05f, true}, {5, -0.05f, false},
      {0, 0.05f, false}, {17, -1.0f, false},        {16, 0.99f, true}, {16, 1.0f, false},
      {7, -1.0f, false}, {5, std::nanf(""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel << " threshold " << c.threshold);
    EXPECT_EQ(link.node.isRcChannelBeyond(c.channel, c.threshold), c.beyond);
  }
  // Channel 0 would give false with a valid threshold, so the exception shows that the threshold
  // is checked before the channel. The limits -1 and 1 themselves are accepted, as the cases above
  // show.
  for (float threshold : {1.5f, -1.01f, std::numeric_limits<float>::infinity()}) {
    EXPECT_THROW(
        {
          try {
            link.node.isRcChannelBeyond(0, threshold);
          } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("RC channel threshold is out of range, expecting -1 "
                                            "< threshold < 1, but got "));
            // Passes the exception on after its text is checked; without this, EXPECT_THROW would
            // see nothing thrown.
            throw;
          }
        },
        std::runtime_error);
  }
}

TEST(MavLinkVehicleState, SnapshotsAreWholeWhileTelemetryStreams) {
  VehicleOnLink link;
  // Each ATTITUDE carries one number in every field; a torn copy would mix two of them.
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    for (uint32_t n = 1; !stop.load(); ++n) {
      MavLinkAttitude m;
      m.time_boot_ms = n;
      // The remainder keeps the numbers small enough to be exact as floats, while time_boot_ms
      // holds the full count. Message 1234 carries 234 in the six floats, which the reader
      // recomputes from attitude_time.
      m.roll = m.pitch = m.yaw = m.rollspeed = m.pitchspeed = m.yawspeed =
          static_cast<float>(n % 1000);
      link.autopilot.send(m);
      std::this_thread::yield();
    }
  });
  int changes = 0;
  // The time limit turns a stalled stream into a failed check instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int previous = link.node.stateVersion();
       changes < 200 && std::chrono::steady_clock::now() < deadline;) {
    const MavLinkVehicleState s = link.node.stateSnapshot();
    // These are EXPECT and not ASSERT: an early return would destroy a thread that has not been
    // joined, which ends the program.
    EXPECT_EQ(s.roll, s.yaw_rate);
    EXPECT_EQ(s.roll, static_cast<float>(s.attitude_time % 1000));
    const int version = link.node.stateVersion();
    // Counts polls that saw a new version, not messages: several updates between two polls add
    // just one.
    changes += version != previous ? 1 : 0;
    previous = version;
  }
  // The sender uses link by reference, so it must be stopped and joined before link goes out of
  // scope.
  stop.store(true);
  sender.join();
  EXPECT_EQ(changes, 200) << "the version stopped moving";
}

TEST(MavLinkVehicleState, DestroyingTheVehicleWhileMessagesArriveIsSafe) {
  // Declared outside the loop, so that one autopilot and its sender outlive all the vehicles
  // created below.
  testing_util::ScriptedAutopilot autopilot;
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop.load()) {
      autopilot.send(px4Heartbeat(3));
      std::this_thread::yield();
    }
  });
  // Whether a delivery overlaps the destruction is a matter of timing, so the sequence is repeated
  // to give it more chances.
  for (int i = 0; i < 20; ++i) {
    auto vehicle = std::make_unique<MavLinkVehicle>(42, 190);
    testing_util::Collector seen;
    std::shared_ptr<MavLinkConnection> connection = autopilot.openNodeConnection();
    vehicle->connect(connection);
    connection->addMessageHandler(seen.handler());
    MavLinkSystemTime hello;
    vehicle->sendTypedMessage(hello);  // the autopilot learns where to send
    // Waiting for a message first makes sure that traffic is flowing when the vehicle goes away.
    EXPECT_TRUE(seen.waitFor(1));
    // The local pointer still holds the connection, so the vehicle is destroyed while its
    // connection lives on. Beyond the wait above there is nothing to compare: the test passes if
    // this neither crashes nor hangs.
    vehicle.reset();  // the publisher is still delivering heartbeats
  }
  stop.store(true);
  sender.join();
}

}  // namespace
}  // namespace dadizuradu
