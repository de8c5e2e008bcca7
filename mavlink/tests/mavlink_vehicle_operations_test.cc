/*
 * Drives a MavLinkVehicle against a scripted autopilot and checks the frames that arrive there,
 * the results handed back and the errors thrown. An AutopilotScript sets the answers, a
 * VehicleOnLink joins both ends, and deliver() feeds autopilot messages to the vehicle at chosen
 * moments. Tests that count frames note the log position with mark(), make the call, then read the
 * additions with sentSince(). Setpoints depend on state kept in the vehicle: requestControl() has
 * to come first, the first setpoint also asks for OFFBOARD mode, and a change to another mode
 * takes control away again.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavlink/mavlink_vehicle.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/tests/scripted_autopilot.h"

namespace dadizuradu {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;
using testing_util::AutopilotScript;
using testing_util::PeerOnLink;
using VehicleOnLink = PeerOnLink<MavLinkVehicle>;

// The tests match this text in full, so a change of wording in the vehicle has to be repeated
// here.
constexpr char kNoConnection[] =
    "Cannot perform operation as there is no connection, did you forget to call connect() ?";
constexpr char kRequestControlFirst[] = "You must call requestControl first.";
constexpr float kInf = std::numeric_limits<float>::infinity();

// Does not look at msgid, so callers test that first and rely on && to skip the decoding of other
// messages.
DadIzurAdumandLong commandIn(const MavLinkMessage& frame) {
  DadIzurAdumandLong command;
  command.decode(frame);
  return command;
}

// Gathering the parameters lets one comparison cover the unused ones too. Exact equality works
// because the floats are sent unchanged.
std::array<float, 7> paramsOf(const DadIzurAdumandLong& c) {
  return {c.param1, c.param2, c.param3, c.param4, c.param5, c.param6, c.param7};
}

// What the vehicle sent since `mark`, once all of it is in; markers and the node's own
// capability request are left out.
std::vector<MavLinkMessage> sentSince(VehicleOnLink& link, size_t mark) {
  // Without the flush, frames still under way would be missing from the copy taken below.
  link.flush();
  std::vector<MavLinkMessage> frames;
  const std::vector<MavLinkMessage> all = link.autopilot.received();
  // The index counts the unfiltered log, just as mark() does. Filtering in one place but not the
  // other would shift the starting point.
  for (size_t i = mark; i < all.size(); ++i) {
    const MavLinkMessage& f = all[i];
    if (f.msgid == MavLinkSystemTime::kMessageId ||
        (f.msgid == DadIzurAdumandLong::kMessageId && commandIn(f).command == 520)) {
      continue;
    }
    frames.push_back(f);
  }
  return frames;
}

// Where the vehicle's next frames start, once everything sent before has arrived.
size_t mark(VehicleOnLink& link) {
  link.flush();
  return link.autopilot.received().size();
}

// Builds the heartbeat of a PX4 quadrotor. PX4 keeps the main mode in the third byte of
// custom_mode, so mode 6 becomes 0x00060000, and the sub mode in the byte above stays 0.
MavLinkHeartbeat px4Heartbeat(int mainMode, uint8_t baseMode = 0) {
  MavLinkHeartbeat m;
  m.type = 2;
  m.autopilot = 12;
  m.base_mode = baseMode;
  m.custom_mode = static_cast<uint32_t>(mainMode) << 16;
  return m;
}

// Reads the clock through a throwaway, unconnected vehicle, so that the test's times come from the
// same method the vehicle class offers. The cast keeps the low 32 bits, the width of time_boot_ms.
uint32_t wallMillis() {
  return static_cast<uint32_t>(MavLinkVehicle(1, 1).timeStampMillis());
}

// The autopilot's ids as targets, the vehicle's as sender, and a time_boot_ms of the wall clock
// between `start` and `end`.
template <typename Setpoint>
void expectAddressed(const MavLinkMessage& frame, const Setpoint& s, uint32_t start, uint32_t end) {
  EXPECT_EQ(frame.sysid, VehicleOnLink::kNodeSystem);
  EXPECT_EQ(frame.compid, VehicleOnLink::kNodeComponent);
  EXPECT_EQ(s.target_system, testing_util::ScriptedAutopilot::kSystemId);
  EXPECT_EQ(s.target_component, testing_util::ScriptedAutopilot::kComponentId);
  // Unsigned subtraction keeps the range check right when the 32-bit clock wraps. With start
  // 4294967290, stamp 4 and end 10 it compares 10 with 16. A stamp from before start turns into a
  // huge number and fails.
  EXPECT_LE(static_cast<uint32_t>(s.time_boot_ms - start), end - start);
}

// A fresh link per row keeps the acknowledgements apart. Result 0 gives true while 4 and 2 give
// false, yet the wait completes in both cases: a refusal is an answer, not a timeout.
TEST(MavLinkVehicle, CommandsSendTheirParametersAndReportTheAcknowledgement) {
  struct Case {
    const char* name;
    std::function<AsyncResult<bool>(MavLinkVehicle&)> call;
    uint16_t number;
    uint8_t ackResult;
    bool accepted;
    std::array<float, 7> params;
  };
  const Case cases[] = {
      {"arm",
       [](MavLinkVehicle& v) {
         return v.setArmed(true);
       },
       400,
       0,
       true,
       {1, 0, 0, 0, 0, 0, 0}},
      {"disarm refused",
       [](MavLinkVehicle& v) {
         return v.setArmed(false);
       },
       400,
       4,
       false,
       {0, 0, 0, 0, 0, 0, 0}},
      {"land",
       [](MavLinkVehicle& v) {
         // The four arguments fill param4 to param7 in order, and param1 to param3 stay 0.
         return v.commandLand(1.5f, 47.5f, 8.5f, 400);
       },
       21,
       0,
       true,
       {0, 0, 0, 1.5f, 47.5f, 8.5f, 400}},
      {"return to launch denied",
       [](MavLinkVehicle& v) {
         return v.commandReturnToLaunch();
       },
       20,
       2,
       false,
       {0, 0, 0, 0, 0, 0, 0}},
      {"set home",
       [](MavLinkVehicle& v) {
         // The position goes to param5 to param7. In MAVLink a param1 of 0 means that the given
         // position is to be used, not the current one.
         return v.commandSetHome(47.25f, 8.75f, 410);
       },
       179,
       0,
       true,
       {0, 0, 0, 0, 47.25f, 8.75f, 410}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutopilotScript script;
    script.ackResults[c.number] = c.ackResult;
    VehicleOnLink link(script);
    // Starting from the opposite value makes the check fail if wait() completes without writing a
    // result.
    bool accepted = !c.accepted;
    ASSERT_TRUE(c.call(link.node).wait(5000, &accepted));
    EXPECT_EQ(accepted, c.accepted);
    // Searches by command number because other commands, such as the capability request, may share
    // the log.
    auto frame = link.autopilot.waitFor([&c](const MavLinkMessage& f) {
      return f.msgid == DadIzurAdumandLong::kMessageId && commandIn(f).command == c.number;
    });
    ASSERT_TRUE(frame);
    EXPECT_EQ(paramsOf(commandIn(*frame)), c.params);
  }
}

// The expected 110 is the home altitude, 100000 mm or 100 m, plus the 10 m climb from z -1 to z
// -11. Down is positive in this frame, so the climb is -1 - (-11). Ignoring the current z would
// give 111.
TEST(MavLinkVehicle, TakeoffClimbsFromTheCurrentHeightAboveHome) {
  AutopilotScript script;
  script.ackResults[22] = 0;
  VehicleOnLink link(script);
  MavLinkHomePosition home;
  home.altitude = 100000;  // mm
  // Home and the current position both have to be in before commandTakeoff(), since the altitude
  // it sends is derived from them.
  link.deliver(home);
  MavLinkLocalPositionNed here;
  here.z = -1;
  link.deliver(here);
  // Capturing starts before the call that prints. GoogleTest allows one stdout capture at a time,
  // so it must be ended before another begins.
  testing::internal::CaptureStdout();
  bool accepted = false;
  ASSERT_TRUE(link.node.commandTakeoff(-11, 0.5f, 1.25f).wait(5000, &accepted));
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Take off to 110.000000"));
  EXPECT_TRUE(accepted);
  auto frame = link.autopilot.waitFor([](const MavLinkMessage& f) {
    return f.msgid == DadIzurAdumandLong::kMessageId && commandIn(f).command == 22;
  });
  ASSERT_TRUE(frame);
  // The second and third arguments end up in param1 and param4. Infinity in param5 and param6 can
  // be compared with ==, which NaN could not.
  EXPECT_EQ(paramsOf(commandIn(*frame)),
            (std::array<float, 7>{0.5f, 0, 0, 1.25f, kInf, kInf, 110}));
}

// The command's param1 is the new base mode: the reported armed bit (128) and HIL bit (32), plus
// the bits of the requested mode. A report of 209 is 128 + 64 + 16 + 1, of which just 128 is
// carried over, and the custom mode bit 1 makes it 129.
TEST(MavLinkVehicle, ModeChangesRepeatTheArmedAndHilBitsTheAutopilotReported) {
  struct Case {
    const char* name;
    uint8_t baseMode;
    // The result when the operation returns one.
    std::function<std::optional<AsyncResult<bool>>(MavLinkVehicle&)> call;
    std::array<float, 3> params;
    // Tells whether the returned result depends on the autopilot's answer. It is also false for
    // the call that returns nothing.
    bool waitsForAck;
  };
  const Case cases[] = {
      {"loiter, armed",
       209,
       [](MavLinkVehicle& v) {
         return v.commandLoiter();
       },
       {129, 4, 3},
       true},
      {"loiter, disarmed",
       0,
       [](MavLinkVehicle& v) {
         return v.commandLoiter();
       },
       {1, 4, 3},
       true},
      {"mission, hil",
       32,
       [](MavLinkVehicle& v) {
         // The reported 32 is kept and mission mode adds 4 and 1, which gives 37.
         return v.enterMissionMode();
       },
       {37, 4, 4},
       true},
      {"position control",
       160,
       [](MavLinkVehicle& v) {
         return v.commandPositionControl();
       },
       {161, 3, 0},
       true},
      {"stabilized",
       64,
       [](MavLinkVehicle& v) {
         // The reported 64 is neither the armed nor the HIL bit, so it is dropped and 16 remains.
         // The custom mode bit is not set here, and both mode numbers are 0.
         return v.commandStabilizedMode();
       },
       {16, 0, 0},
       true},
      {"enter position control",
       128,
       [](MavLinkVehicle& v) {
         v.enterPositionControl();
         // This operation hands back no result, so the loop skips the wait and checks just the
         // frame.
         return std::nullopt;
       },
       {129, 3, 0},
       false},
      {"set mode without ack",
       128,
       [](MavLinkVehicle& v) {
         // The first argument is the base mode before the armed bit is added: 4 + 128 gives 132.
         return v.commandSetMode(4, 6, 2, false);
       },
       {132, 6, 2},
       false},
      {"set mode with ack",
       0,
       [](MavLinkVehicle& v) {
         return v.commandSetMode(1, 4, 3, true);
       },
       {1, 4, 3},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutopilotScript script;
    script.ackResults[176] = 1;  // temporarily rejected: false when awaited
    VehicleOnLink link(script);
    // The heartbeat has to be in before the call, because its base mode supplies the bits that the
    // command repeats.
    link.deliver(px4Heartbeat(0, c.baseMode));
    const size_t from = mark(link);
    std::optional<AsyncResult<bool>> result = c.call(link.node);
    if (result) {
      bool value = false;
      ASSERT_TRUE(result->wait(5000, &value));
      // The scripted rejection makes an awaited result false. A true value therefore shows that
      // the result did not come from the acknowledgement.
      EXPECT_EQ(value, !c.waitsForAck);
    }
    const std::vector<MavLinkMessage> sent = sentSince(link, from);
    // A single frame also shows that a mode change sends no hold setpoints, not even
    // commandSetMode() with main mode 6.
    ASSERT_EQ(sent.size(), 1u);
    const DadIzurAdumandLong command = commandIn(sent[0]);
    EXPECT_EQ(command.command, 176);
    EXPECT_EQ((std::array<float, 3>{command.param1, command.param2, command.param3}), c.params);
  }
}

MavLinkSetPositionTargetLocalNed localTarget(const MavLinkMessage& frame) {
  // ASSERT macros cannot be used in a function that returns a value. On a wrong id this records a
  // failure and still decodes.
  EXPECT_EQ(frame.msgid, MavLinkSetPositionTargetLocalNed::kMessageId);
  MavLinkSetPositionTargetLocalNed target;
  target.decode(frame);
  return target;
}

// Three hold setpoints and the request for OFFBOARD mode, from `at` on.
void expectOffboardRequest(const std::vector<MavLinkMessage>& sent, size_t at = 0) {
  // A failed ASSERT leaves this helper but not the test that called it, so callers check the size
  // themselves before indexing past the request.
  ASSERT_GE(sent.size(), at + 4);
  for (size_t i = at; i < at + 3; ++i) {
    const auto hold = localTarget(sent[i]);
    // The mask holds MAVLink's ignore bits for position (7), acceleration (448), yaw (1024) and
    // yaw rate (2048), but not those for velocity (56).
    EXPECT_EQ(hold.type_mask, 19911);
    EXPECT_EQ(hold.coordinate_frame, 1);
    EXPECT_EQ(hold.target_system, 1);
    for (float v : {hold.x, hold.y, hold.z, hold.vx, hold.vy, hold.vz, hold.yaw, hold.yaw_rate}) {
      EXPECT_EQ(v, 0);
    }
  }
  ASSERT_EQ(sent[at + 3].msgid, DadIzurAdumandLong::kMessageId);
  const DadIzurAdumandLong mode = commandIn(sent[at + 3]);
  EXPECT_EQ(mode.command, 176);
  EXPECT_EQ(mode.param1, 1);
  // Main mode 6 is the value that a later px4Heartbeat(6) reports back as confirmation.
  EXPECT_EQ(mode.param2, 6);
  EXPECT_EQ(mode.param3, 0);
}

// Walks one vehicle through the whole cycle, so the order of the steps matters: refused without
// control, requested, confirmed by a heartbeat, and ended by a mode that was not asked for.
TEST(MavLinkVehicle, OffboardSequenceStartsWithHoldsAndEndsOnAForeignMode) {
  VehicleOnLink link;
  size_t from = mark(link);
  EXPECT_THAT(
      [&] {
        link.node.sendLocalVelocityTarget(1, 2, 3, true, 1.5f);
      },
      ThrowsMessage<std::runtime_error>(kRequestControlFirst));
  // An empty list shows that the control check comes before the holds and the mode request, not
  // just before the setpoint.
  EXPECT_TRUE(sentSince(link, from).empty());

  link.node.requestControl();
  EXPECT_TRUE(link.node.isControlRequested());
  // Marking after requestControl() leaves the frames counted below to the setpoint call alone.
  from = mark(link);
  testing::internal::CaptureStdout();
  link.node.sendLocalVelocityTarget(1, 2, 3, true, 1.5f);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              HasSubstr("MavLinkVehicleImpl::checkOffboard: sending MavCmdNavGuidedEnable \n"));
  std::vector<MavLinkMessage> sent = sentSince(link, from);
  // Three holds, the mode command and the setpoint itself make five.
  ASSERT_EQ(sent.size(), 5u);
  expectOffboardRequest(sent);
  EXPECT_EQ(localTarget(sent[4]).vx, 1);
  // The flag is set once the mode has been requested, before a heartbeat confirms it. That is what
  // keeps the next setpoint from repeating the request.
  EXPECT_TRUE(link.node.stateSnapshot().offboard);
  EXPECT_EQ(link.node.stateSnapshot().last_sent_id, 84u);

  // Asked for and then confirmed: setpoints go straight out.
  from = mark(link);
  // Sent before the confirming heartbeat and the next one after it, so the two frames below cover
  // both states.
  link.node.sendLocalVelocityTarget(4, 5, 6, true, 0);
  link.deliver(px4Heartbeat(6));
  link.node.sendLocalVelocityTarget(7, 8, 9, true, 0);
  sent = sentSince(link, from);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(localTarget(sent[0]).vx, 4);
  EXPECT_EQ(localTarget(sent[1]).vx, 7);

  // A mode nobody here asked for ends offboard control.
  link.deliver(px4Heartbeat(3));
  // The vehicle was confirmed in mode 6 and now shows 3, so both flags are cleared and a new
  // requestControl() is needed.
  EXPECT_FALSE(link.node.isControlRequested());
  EXPECT_FALSE(link.node.stateSnapshot().offboard);
  from = mark(link);
  EXPECT_THAT(
      [&] {
        link.node.sendLocalPositionTarget(1, 2, 3, true, 0);
      },
      ThrowsMessage<std::runtime_error>(kRequestControlFirst));
  EXPECT_TRUE(sentSince(link, from).empty());
}

// A heartbeat that still shows the mode from before the request is taken as a late switch, not as
// a takeover. Control stays, but the next setpoint repeats the three holds and the mode command,
// so five frames go out again.
TEST(MavLinkVehicle, AHeartbeatStillInTheOldModeAsksForOffboardAgain) {
  VehicleOnLink link;  // its first heartbeat showed mode 0
  link.node.requestControl();
  link.node.sendLocalPositionTarget(1, 2, 3, true, 0);
  link.deliver(px4Heartbeat(0));  // PX4 has not switched yet
  EXPECT_TRUE(link.node.isControlRequested());
  const size_t from = mark(link);
  link.node.sendLocalPositionTarget(1, 2, 3, true, 0);
  const std::vector<MavLinkMessage> sent = sentSince(link, from);
  ASSERT_EQ(sent.size(), 5u);
  expectOffboardRequest(sent);
}

// Looks at the vehicle's state right after the call, without waiting for an acknowledgement:
// giving up control is tied to making the request, not to the autopilot's answer.
TEST(MavLinkVehicle, ModeChangesEndControlExceptARequestForOffboard) {
  struct Case {
    const char* name;
    std::function<void(MavLinkVehicle&)> call;
    bool keepsControl;
  };
  const Case cases[] = {
      {"loiter",
       [](MavLinkVehicle& v) {
         v.commandLoiter();
       },
       false},
      {"stabilized",
       [](MavLinkVehicle& v) {
         v.commandStabilizedMode();
       },
       false},
      {"enter position control",
       [](MavLinkVehicle& v) {
         v.enterPositionControl();
       },
       false},
      {"set mode posctl",
       [](MavLinkVehicle& v) {
         // The same method appears again below with main mode 6 and keeps control, so the mode
         // number decides and not the method used.
         v.commandSetMode(1, 3, 0, false);
       },
       false},
      {"set mode offboard",
       [](MavLinkVehicle& v) {
         v.commandSetMode(1, 6, 0, false);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VehicleOnLink link;
    link.node.requestControl();
    // Brings the vehicle into offboard first, so that there is active control to lose.
    link.node.sendLocalVelocityTarget(0, 0, 0, false, 0);
    c.call(link.node);
    EXPECT_EQ(link.node.isControlRequested(), c.keepsControl);
    if (c.keepsControl) {
      EXPECT_NO_THROW(link.node.sendLocalVelocityTarget(0, 0, 0, false, 0));
    } else {
      EXPECT_THROW(link.node.sendLocalVelocityTarget(0, 0, 0, false, 0), std::runtime_error);
      // Losing control is not final: asking again is enough for setpoints to be accepted.
      link.node.requestControl();
      EXPECT_NO_THROW(link.node.sendLocalVelocityTarget(0, 0, 0, false, 0));
    }
  }
}

// The masks are sums of MAVLink's ignore bits: 7 for position, 56 for velocity, 448 for
// acceleration, 1024 for yaw and 2048 for yaw rate. Velocity with a yaw angle gives 7 + 448 + 2048
// = 2503; with a yaw rate, 1024 replaces 2048 and gives 1479.
TEST(MavLinkVehicle, PositionAndVelocitySetpointsCarryTheirFormsMask) {
  struct Case {
    const char* name;
    std::function<void(MavLinkVehicle&)> send;
    uint16_t mask;
    std::array<float, 8> fields;  // x, y, z, vx, vy, vz, yaw, yaw_rate
  };
  const Case cases[] = {
      {"velocity, yaw angle",
       [](MavLinkVehicle& v) {
         v.sendLocalVelocityTarget(1, 2, 3, true, 1.5f);
       },
       2503,
       {0, 0, 0, 1, 2, 3, 1.5f, 0}},
      {"velocity, yaw rate",
       [](MavLinkVehicle& v) {
         v.sendLocalVelocityTarget(1, 2, 3, false, 1.5f);
       },
       1479,
       {0, 0, 0, 1, 2, 3, 0, 1.5f}},
      {"velocity holding z, yaw angle",
       [](MavLinkVehicle& v) {
         // Clearing the ignore bit of z (4) turns 2503 into 2499, so z is followed together with
         // the velocities.
         v.sendLocalVelocityHoldZ(1, 2, -5, true, 0.5f);
       },
       2499,
       {0, 0, -5, 1, 2, 0, 0.5f, 0}},
      {"velocity holding z, yaw rate",
       [](MavLinkVehicle& v) {
         v.sendLocalVelocityHoldZ(1, 2, -5, false, 0.5f);
       },
       1475,
       {0, 0, -5, 1, 2, 0, 0, 0.5f}},
      {"position, yaw angle",
       [](MavLinkVehicle& v) {
         // Position is used and velocity ignored: 56 + 448 + 2048 = 2552.
         v.sendLocalPositionTarget(4, 5, -6, true, -1);
       },
       2552,
       {4, 5, -6, 0, 0, 0, -1, 0}},
      {"position, yaw rate",
       [](MavLinkVehicle& v) {
         v.sendLocalPositionTarget(4, 5, -6, false, -1);
       },
       1528,
       {4, 5, -6, 0, 0, 0, 0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VehicleOnLink link;
    link.node.requestControl();
    // The first setpoint takes the holds and the mode command with it, so the call under test adds
    // exactly one frame.
    link.node.sendLocalVelocityTarget(0, 0, 0, true, 0);  // past the offboard request
    const size_t from = mark(link);
    // The two clock readings enclose the call, which bounds the timestamp without assuming how
    // long sending takes.
    const uint32_t start = wallMillis();
    c.send(link.node);
    const uint32_t end = wallMillis();
    const std::vector<MavLinkMessage> sent = sentSince(link, from);
    ASSERT_EQ(sent.size(), 1u);
    const auto t = localTarget(sent[0]);
    EXPECT_EQ(t.type_mask, c.mask);
    EXPECT_EQ(t.coordinate_frame, 1);
    // Ignored fields are compared as well, so they must be sent as 0 and not hold stale values.
    EXPECT_EQ((std::array<float, 8>{t.x, t.y, t.z, t.vx, t.vy, t.vz, t.yaw, t.yaw_rate}), c.fields);
    EXPECT_EQ((std::array<float, 3>{t.afx, t.afy, t.afz}), (std::array<float, 3>{0, 0, 0}));
    expectAddressed(sent[0], t, start, end);
  }
}

TEST(MavLinkVehicle, GlobalSetpointTruncatesToDegreesTimesTenMillion) {
  VehicleOnLink link;
  link.node.requestControl();
  link.node.sendLocalVelocityTarget(0, 0, 0, true, 0);
  // Both yaw forms run on one link; the second pass still sees one frame because offboard stays
  // requested.
  for (bool yawIsAngle : {true, false}) {
    const size_t from = mark(link);
    const uint32_t start = wallMillis();
    // 0.0001 is held in single precision as slightly less.
    link.node.sendGlobalPositionTarget(0.0001f, -8.5f, 488.5f, yawIsAngle, 0.25f);
    const uint32_t end = wallMillis();
    const std::vector<MavLinkMessage> sent = sentSince(link, from);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].msgid, MavLinkSetPositionTargetGlobalInt::kMessageId);
    MavLinkSetPositionTargetGlobalInt t;
    t.decode(sent[0]);
    // The single-precision value times ten million is about 999.99997, which truncates to 999
    // where rounding would give 1000. The product has to be formed in double precision, since as a
    // float it would already round to 1000.
    EXPECT_EQ(t.lat_int, 999);
    EXPECT_EQ(t.lon_int, -85000000);
    EXPECT_EQ(t.alt, 488.5f);
    EXPECT_EQ(t.coordinate_frame, 5);
    // The same masks as for local positions: 56 + 448 plus 2048 or 1024.
    EXPECT_EQ(t.type_mask, yawIsAngle ? 2552 : 1528);
    EXPECT_EQ(t.yaw, yawIsAngle ? 0.25f : 0);
    EXPECT_EQ(t.yaw_rate, yawIsAngle ? 0 : 0.25f);
    EXPECT_EQ(link.node.stateSnapshot().last_sent_id, 86u);
    expectAddressed(sent[0], t, start, end);
  }
}

// The Z-Y-X rotation as a product of three axis rotations, in double precision.
std::array<double, 4> zyxQuaternion(double rollDeg, double pitchDeg, double yawDeg) {
  const double k = M_PI / 360;  // half angle in radians
  // Quaternions are stored with w first. A roll of 90 degrees uses a half angle of 45 and gives
  // about (0.7071, 0.7071, 0, 0).
  const std::array<double, 4> r = {std::cos(rollDeg * k), std::sin(rollDeg * k), 0, 0};
  const std::array<double, 4> p = {std::cos(pitchDeg * k), 0, std::sin(pitchDeg * k), 0};
  const std::array<double, 4> y = {std::cos(yawDeg * k), 0, 0, std::sin(yawDeg * k)};
  // The Hamilton product does not commute, so the order of its arguments matters.
  const auto mul = [](const std::array<double, 4>& a, const std::array<double, 4>& b) {
    return std::array<double, 4>{a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
                                 a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
                                 a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
                                 a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
  };
  // Read from the right: roll is applied first, then pitch, then yaw. Another order gives a
  // different attitude as soon as two angles are nonzero, as in the 20, 30, 40 case.
  return mul(mul(y, p), r);
}

// A rate of 0 sets its ignore bit: 1 for roll, 2 for pitch, 4 for yaw. Rates of 0, 10, 0 thus give
// 1 + 4 = 5, and three zeros give 7. Thrust is limited to -1 to 1, so 1.5 is sent as 1 and -2 as
// -1.
TEST(MavLinkVehicle, AttitudeSetpointSendsTheZyxQuaternionRatesInRadiansAndClampedThrust) {
  struct Case {
    std::array<float, 3> angles;
    std::array<float, 3> rates;
    float thrust;
    uint8_t mask;
    float sentThrust;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 10, 0}, 1.5f, 5, 1},
      {{20, 30, 40}, {5, 0, -5}, -2, 2, -1},
      {{-90, 0, 180}, {1, 2, 3}, 0.5f, 0, 0.5f},
      {{0, -45, 0}, {0, 0, 0}, 0, 7, 0},
  };
  VehicleOnLink link;
  link.node.requestControl();
  link.node.sendLocalVelocityTarget(0, 0, 0, true, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.angles[0] << ", " << c.angles[1] << ", " << c.angles[2]);
    const size_t from = mark(link);
    link.node.sendAttitudeTarget(c.angles[0], c.angles[1], c.angles[2], c.rates[0], c.rates[1],
                                 c.rates[2], c.thrust);
    const std::vector<MavLinkMessage> sent = sentSince(link, from);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].msgid, MavLinkSetAttitudeTarget::kMessageId);
    MavLinkSetAttitudeTarget t;
    t.decode(sent[0]);
    const std::array<double, 4> q = zyxQuaternion(c.angles[0], c.angles[1], c.angles[2]);
    for (int i = 0; i < 4; ++i) {
      // A quaternion and its negative describe the same rotation, but this compares component by
      // component, so the sign must agree too.
      EXPECT_NEAR(t.q[i], q[i], 1e-6) << "q[" << i << "]";
    }
    // The call takes degrees per second and the message carries radians: 10 becomes about 0.1745.
    // The tolerance absorbs the single precision of the sent fields.
    EXPECT_NEAR(t.body_roll_rate, c.rates[0] * M_PI / 180, 1e-6);
    EXPECT_NEAR(t.body_pitch_rate, c.rates[1] * M_PI / 180, 1e-6);
    EXPECT_NEAR(t.body_yaw_rate, c.rates[2] * M_PI / 180, 1e-6);
    EXPECT_EQ(t.thrust, c.sentThrust);
    EXPECT_EQ(t.type_mask, c.mask);
    EXPECT_EQ(t.target_system, 1);
  }
  EXPECT_EQ(link.node.stateSnapshot().last_sent_id, 82u);
}

TEST(MavLinkVehicle, SetpointsWithNonFiniteValuesAreRefusedBeforeAnythingIsSent) {
  const float nan = std::nanf("");
  // The bad value moves through velocity, held z, yaw, latitude, thrust and pitch, so checking
  // just the main coordinates would not be enough.
  const std::function<void(MavLinkVehicle&)> sends[] = {
      [nan](MavLinkVehicle& v) {
        v.sendLocalVelocityTarget(nan, 0, 0, true, 0);
      },
      [](MavLinkVehicle& v) {
        v.sendLocalVelocityHoldZ(0, 0, kInf, true, 0);
      },
      [nan](MavLinkVehicle& v) {
        v.sendLocalPositionTarget(0, 0, 0, false, nan);
      },
      [](MavLinkVehicle& v) {
        v.sendGlobalPositionTarget(-kInf, 0, 0, true, 0);
      },
      [nan](MavLinkVehicle& v) {
        v.sendAttitudeTarget(0, 0, 0, 0, 0, 0, nan);
      },
      [](MavLinkVehicle& v) {
        v.sendAttitudeTarget(0, kInf, 0, 0, 0, 0, 0);
      },
  };
  VehicleOnLink link;
  // Control is granted so that its absence cannot cause the exception. No setpoint is sent
  // beforehand, which leaves the offboard request pending and able to show up if the check came
  // too late.
  link.node.requestControl();
  for (size_t i = 0; i < std::size(sends); ++i) {
    SCOPED_TRACE(i);
    const size_t from = mark(link);
    EXPECT_THAT(
        [&] {
          sends[i](link.node);
        },
        ThrowsMessage<std::runtime_error>(HasSubstr("finite")));
    EXPECT_TRUE(sentSince(link, from).empty());  // not even the offboard request
  }
  // The flag is still false, so the values are checked before the vehicle changes its own state.
  EXPECT_FALSE(link.node.stateSnapshot().offboard);
}

// The second argument decides whether the id and time go into the state. This call needs no
// requestControl(), unlike the setpoint methods.
TEST(MavLinkVehicle, SentMessagesAreRecordedOnlyWhenAsked) {
  VehicleOnLink link;
  MavLinkSystemTime time;
  link.node.sendVehicleMessage(time, false);
  EXPECT_EQ(link.node.stateSnapshot().last_sent_id, 0u);
  MavLinkAttitude attitude;
  const uint32_t start = wallMillis();
  link.node.sendVehicleMessage(attitude, true);
  const uint32_t end = wallMillis();
  const MavLinkVehicleState state = link.node.stateSnapshot();
  EXPECT_EQ(state.last_sent_id, MavLinkAttitude::kMessageId);
  // The same wrap-proof comparison as in expectAddressed().
  EXPECT_LE(static_cast<uint32_t>(state.last_sent_time - start), end - start);
  EXPECT_TRUE(link.autopilot.waitForId(MavLinkAttitude::kMessageId));
}

TEST(MavLinkVehicle, WaitForAltitudeNeedsTheHeightAndASlowClimb) {
  VehicleOnLink link;
  // Asks for z within 0.5 of -10 and a vertical speed below 0.2.
  AsyncResult<bool> reached = link.node.waitForAltitude(-10, 0.5f, 0.2f);
  const auto position = [](float z, float vz) {
    MavLinkLocalPositionNed m;
    m.z = z;
    m.vz = vz;
    return m;
  };
  link.deliver(position(-9, 0));         // too low
  link.deliver(position(-10.3f, 0.2f));  // climbing too fast: the bound is strict
  // A message of another type must neither complete the wait nor disturb it.
  MavLinkAttitude other;
  link.deliver(other);
  EXPECT_FALSE(reached.isCompleted());
  // Off by 0.4 and moving at 0.1, so both bounds hold in the same message. The negative speed
  // shows that its size counts, not its sign.
  link.deliver(position(-10.4f, -0.1f));
  bool value = false;
  EXPECT_TRUE(reached.wait(5000, &value));
  EXPECT_TRUE(value);
}

TEST(MavLinkVehicle, WaitForHomePositionAsksForItOncePerSecond) {
  VehicleOnLink link;
  testing::internal::CaptureStdout();
  AsyncResult<MavLinkHomePosition> home = link.node.waitForHomePosition();
  EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Waiting for home position..."));
  auto request = link.autopilot.waitFor([](const MavLinkMessage& f) {
    return f.msgid == DadIzurAdumandLong::kMessageId && commandIn(f).command == 511;
  });
  ASSERT_TRUE(request);
  // The request names the message by its id, 242, and gives the interval in microseconds, so
  // 1000000 is one second.
  EXPECT_EQ(commandIn(*request).param1, 242);
  EXPECT_EQ(commandIn(*request).param2, 1000000);
  MavLinkHomePosition sent;
  sent.latitude = 473977418;
  sent.altitude = 488000;
  // The position is delivered once the request has been seen, so it answers a wait that is already
  // running.
  link.deliver(sent);
  MavLinkHomePosition got;
  ASSERT_TRUE(home.wait(5000, &got));
  EXPECT_EQ(got.latitude, 473977418);
  EXPECT_EQ(got.altitude, 488000);
}

TEST(MavLinkVehicle, CapabilityQueriesReadTheirBit) {
  struct Case {
    uint64_t capabilities;
    bool attitude;
    bool localPosition;
  };
  for (const Case& c :
       {Case{64, true, false}, Case{128, false, true}, Case{0xFF3F, false, false}}) {
    SCOPED_TRACE(c.capabilities);
    AutopilotScript script;
    script.capabilities = c.capabilities;
    VehicleOnLink link(script);
    EXPECT_EQ(link.node.supportsAttitudeTarget(), c.attitude);
    EXPECT_EQ(link.node.supportsLocalPositionTarget(), c.localPosition);
  }
}

TEST(MavLinkVehicle, CapabilityQueryTimesOutOrRefusesThePublisherThread) {
  VehicleOnLink link;  // the autopilot never answers
  EXPECT_THAT(
      [&] {
        link.node.supportsLocalPositionTarget();
      },
      ThrowsMessage<std::runtime_error>(
          "Two second timeout waiting for response to mavlink command "
          "MAV_CMD_REQUEST_AUTOPILOT_CAPABILITIES"));

  std::promise<std::string> refusal;
  std::atomic<bool> asked{false};
  // The handler runs on the connection's publish thread, which also has to deliver the answer. A
  // blocking query there would hold up its own response, so it must be refused at once.
  link.node.linkedConnection()->addMessageHandler(
      [&](std::shared_ptr<MavLinkConnection>, const MavLinkMessage&) {
        // Lets one frame through, because a promise accepts a single value and a second
        // set_value() would throw.
        if (asked.exchange(true)) {
          return;
        }
        try {
          link.node.supportsLocalPositionTarget();
          refusal.set_value("");
        } catch (const std::exception& e) {
          refusal.set_value(e.what());
        }
      });
  // The content does not matter: an arriving frame is what makes the handler run.
  MavLinkAttitude any;
  link.autopilot.send(any);
  std::future<std::string> text = refusal.get_future();
  // The time limit turns a handler that did not run into a failure instead of a hang.
  ASSERT_EQ(text.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(text.get(), "Cannot perform blocking operation on the connection publish thread");
}

TEST(MavLinkVehicle, DisableUsbCheckWritesTheCircuitBreaker) {
  AutopilotScript script;
  // The parameter starts at 0 with type 6, MAVLink's 32-bit signed integer, so the value checked
  // below must come from the write.
  script.parameters = {{"CBRK_USB_CHK", 6, 0}};
  VehicleOnLink link(script);
  bool confirmed = false;
  ASSERT_TRUE(link.node.disableUsbCheck().wait(10000, &confirmed));
  EXPECT_TRUE(confirmed);
  // Comparing the raw bits shows that the number was stored as an integer; the same number
  // converted to a float would have other bits.
  EXPECT_EQ(link.autopilot.parameters()["CBRK_USB_CHK"].bits, 197848u);
  EXPECT_EQ(link.autopilot.parameters()["CBRK_USB_CHK"].type, 6);
}

TEST(MavLinkVehicle, OperationsWithoutAConnectionThrow) {
  MavLinkVehicle vehicle(42, 190);
  MavLinkAttitude attitude;
  // The returned results are dropped, so the exception has to come out of the call itself and not
  // out of a later wait().
  const std::function<void()> calls[] = {
      [&] {
        vehicle.setArmed(true);
      },
      [&] {
        vehicle.commandTakeoff(-5, 0, 0);
      },
      [&] {
        vehicle.commandLoiter();
      },
      [&] {
        vehicle.enterPositionControl();
      },
      [&] {
        vehicle.commandSetMode(1, 6, 0, false);
      },
      [&] {
        vehicle.waitForAltitude(-5, 1, 1);
      },
      [&] {
        vehicle.waitForHomePosition();
      },
      [&] {
        vehicle.supportsAttitudeTarget();
      },
      [&] {
        vehicle.sendVehicleMessage(attitude, true);
      },
      [&] {
        // Asking for control first rules out the kRequestControlFirst error, which leaves the lack
        // of a connection as the reason.
        vehicle.requestControl();
        vehicle.sendLocalVelocityTarget(0, 0, 0, true, 0);
      },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(calls[i], ThrowsMessage<std::runtime_error>(kNoConnection));
  }
}

}  // namespace
}  // namespace dadizuradu
