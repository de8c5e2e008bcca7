/*
 * Checks the command classes in two ways: table-driven tests that treat every class alike through
 * its base, and one test that uses selected classes by name. The table is built once, on the first
 * call to allCommands(), by expanding an include file through two macros, and the tests walk it to
 * create objects and reach their fields. The first test compares the table with the text in
 * kFamily, so the later tests run over a list whose class names and parameter numbers are checked
 * there. Float values are compared as bit patterns wherever a NaN or the sign of zero matters.
 */
#include "mavlink/messages/mavlink_commands.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dadizuradu {
namespace {

// Ties one named field to the parameter number, 1 to 7, that it is packed into. The accessor
// returns a reference, so a test can both read and write the field. It casts the base object down
// without a check, so it must be given an object of the class whose CommandInfo holds it.
struct CommandField {
  int param;
  std::string name;
  float& (*member)(DadIzurAdumand&);
};

// Keeps the command number twice: `command` is the literal from the include file and
// `k_command_id` is the constant of the class itself, so a test can hold one against the other.
// `make` hands a new object to the caller through the base type.
struct CommandInfo {
  std::string class_name;
  uint16_t command;
  uint16_t k_command_id;
  std::unique_ptr<DadIzurAdumand> (*make)();
  std::vector<CommandField> fields;
};

// The function-local static is filled once by the lambda, so the returned reference stays valid
// across calls and tests.
const std::vector<CommandInfo>& allCommands() {
  static const std::vector<CommandInfo> commands = [] {
    std::vector<CommandInfo> result;
// Starts an entry with an empty field list. Both function pointers in the table are plain ones,
// which works because the lambdas capture nothing.
#define COMMAND_CLASS(cls, number)                            \
  result.push_back({#cls,                                     \
                    number,                                   \
                    cls::kCommandId,                          \
                    []() -> std::unique_ptr<DadIzurAdumand> { \
                      return std::make_unique<cls>();         \
                    },                                        \
                    {}});
// Adds to the entry pushed last, so in the include file each field line has to follow the line of
// its own class. A field line ahead of the first class would call back() on an empty vector.
#define COMMAND_FIELD(cls, index, member)                                           \
  result.back().fields.push_back({index, #member, [](DadIzurAdumand& c) -> float& { \
                                    return static_cast<cls&>(c).member;             \
                                  }});
#include "mavlink/tests/generated_command_fields.inc"
#undef COMMAND_CLASS
#undef COMMAND_FIELD
    return result;
  }();
  return commands;
}

// The index counts from 1 as in the parameter names, so 7 picks params[6], which is param7. It
// must lie in 1 to 7, as nothing checks it. The array is local, but the result refers to the
// member of `c` and outlives the call.
float& param(DadIzurAdumand& c, int index) {
  float* params[] = {&c.param1, &c.param2, &c.param3, &c.param4, &c.param5, &c.param6, &c.param7};
  return *params[index - 1];
}

uint32_t bits(float value) {
  uint32_t b;
  std::memcpy(&b, &value, 4);
  return b;
}

float fromBits(uint32_t b) {
  float value;
  std::memcpy(&value, &b, 4);
  return value;
}

// The command family with the parameters that have fields, as the library publishes it.
const char kFamily[] =
    "MavCmdAirframeConfiguration (1, 2); MavCmdArmAuthorizationRequest (1); "
    "MavCmdCameraStopTracking (-); MavCmdCameraTrackPoint (1, 2, 3); MavCmdCameraTrackRectangle "
    "(1, 2, 3, 4); MavCmdComponentArmDisarm (1, 2); MavCmdConditionChangeAlt (1, 7); "
    "MavCmdConditionDelay (1); MavCmdConditionDistance (1); MavCmdConditionGate (1, 2, 5, 6, "
    "7); MavCmdConditionLast (-); MavCmdConditionYaw (1, 2, 3, 4); MavCmdControlHighLatency "
    "(1); MavCmdDoChangeAltitude (1, 2); MavCmdDoChangeSpeed (1, 2, 3, 4); MavCmdDoControlVideo "
    "(1, 2, 3, 4); MavCmdDoDigicamConfigure (1, 2, 3, 4, 5, 6, 7); MavCmdDoDigicamControl (1, "
    "2, 3, 4, 5, 6, 7); MavCmdDoEngineControl (1, 2, 3); MavCmdDoFenceEnable (1); "
    "MavCmdDoFlighttermination (1); MavCmdDoFollow (1, 4, 5, 7); MavCmdDoFollowReposition (1, "
    "2, 3, 4, 5, 6, 7); MavCmdDoGimbalManagerAttitude (1, 2, 3, 4, 5, 6); MavCmdDoGoAround (1); "
    "MavCmdDoGuidedLimits (1, 2, 3, 4); MavCmdDoGuidedMaster (1, 2); MavCmdDoInvertedFlight "
    "(1); MavCmdDoJump (1, 2); MavCmdDoJumpTag (1, 2); MavCmdDoLandStart (5, 6); MavCmdDoLast "
    "(-); MavCmdDoMotorTest (1, 2, 3, 4, 5, 6); MavCmdDoMountConfigure (1, 2, 3, 4, 5, 6, 7); "
    "MavCmdDoMountControl (1, 2, 3, 4, 5, 6, 7); MavCmdDoMountControlQuat (1, 2, 3, 4); "
    "MavCmdDoOrbit (1, 2, 3, 5, 6, 7); MavCmdDoParachute (1); MavCmdDoPauseContinue (1); "
    "MavCmdDoRallyLand (1, 2); MavCmdDoRepeatRelay (1, 2, 3); MavCmdDoRepeatServo (1, 2, 3, 4); "
    "MavCmdDoReposition (1, 2, 4, 5, 6, 7); MavCmdDoSetActuator (1, 2, 3, 4, 5, 6, 7); "
    "MavCmdDoSetCamTriggDist (1, 2, 3); MavCmdDoSetCamTriggInterval (1, 2); MavCmdDoSetHome (1, "
    "4, 5, 6, 7); MavCmdDoSetMissionCurrent (1); MavCmdDoSetMode (1, 2, 3); "
    "MavCmdDoSetParameter (1, 2); MavCmdDoSetRelay (1, 2); MavCmdDoSetReverse (1); "
    "MavCmdDoSetRoi (1, 2, 3, 5, 6, 7); MavCmdDoSetRoiLocation (1, 5, 6, 7); MavCmdDoSetRoiNone "
    "(1); MavCmdDoSetRoiSysid (1, 2); MavCmdDoSetRoiWpnextOffset (1, 5, 6, 7); MavCmdDoSetServo "
    "(1, 2); MavCmdDoTriggerControl (1, 2, 3); MavCmdDoUpgrade (1, 2, 7); "
    "MavCmdDoVtolTransition (1); MavCmdGetHomePosition (-); MavCmdGetMessageInterval (1); "
    "MavCmdIlluminatorOnOff (1); MavCmdImageStartCapture (2, 3, 4); MavCmdImageStopCapture (-); "
    "MavCmdInjectFailure (1, 2, 3); MavCmdJumpTag (1); MavCmdLoggingStart (1); "
    "MavCmdLoggingStop (-); MavCmdMissionStart (1, 2); MavCmdNavContinueAndChangeAlt (1, 7); "
    "MavCmdNavDelay (1, 2, 3, 4); MavCmdNavFenceCircleExclusion (1, 5, 6); "
    "MavCmdNavFenceCircleInclusion (1, 5, 6); MavCmdNavFencePolygonVertexExclusion (1, 5, 6); "
    "MavCmdNavFencePolygonVertexInclusion (1, 5, 6); MavCmdNavFenceReturnPoint (5, 6, 7); "
    "MavCmdNavFollow (1, 2, 3, 4, 5, 6, 7); MavCmdNavGuidedEnable (1); MavCmdNavLand (1, 2, 4, "
    "5, 6, 7); MavCmdNavLandLocal (1, 2, 3, 4, 5, 6, 7); MavCmdNavLast (-); MavCmdNavLoiterTime "
    "(1, 2, 3, 4, 5, 6, 7); MavCmdNavLoiterToAlt (1, 2, 4, 5, 6, 7); MavCmdNavLoiterTurns (1, "
    "2, 3, 4, 5, 6, 7); MavCmdNavLoiterUnlim (3, 4, 5, 6, 7); MavCmdNavPathplanning (1, 2, 4, "
    "5, 6, 7); MavCmdNavPayloadPlace (1, 5, 6, 7); MavCmdNavRallyPoint (5, 6, 7); "
    "MavCmdNavReturnToLaunch (-); MavCmdNavRoi (1, 2, 3, 5, 6, 7); MavCmdNavSetYawSpeed (1, 2, "
    "3); MavCmdNavSplineWaypoint (1, 5, 6, 7); MavCmdNavTakeoff (1, 4, 5, 6, 7); "
    "MavCmdNavTakeoffLocal (1, 3, 4, 5, 6, 7); MavCmdNavVtolLand (3, 4, 5, 6, 7); "
    "MavCmdNavVtolTakeoff (2, 4, 5, 6, 7); MavCmdNavWaypoint (1, 2, 3, 4, 5, 6, 7); "
    "MavCmdOverrideGoto (1, 2, 3, 4, 5, 6, 7); MavCmdPanoramaCreate (1, 2, 3, 4); "
    "MavCmdPayloadControlDeploy (1); MavCmdPayloadPrepareDeploy (1, 2, 3, 4, 5, 6, 7); "
    "MavCmdPreflightCalibration (1, 2, 3, 4, 5, 6, 7); MavCmdPreflightRebootShutdown (1, 2, 3, "
    "4, 7); MavCmdPreflightSetSensorOffsets (1, 2, 3, 4, 5, 6, 7); MavCmdPreflightStorage (1, "
    "2, 3); MavCmdPreflightUavcan (1); MavCmdRequestAutopilotCapabilities (1); "
    "MavCmdRequestCameraCaptureStatus (1); MavCmdRequestCameraImageCapture (1); "
    "MavCmdRequestCameraInformation (1); MavCmdRequestCameraSettings (1); "
    "MavCmdRequestFlightInformation (1); MavCmdRequestMessage (1, 2, 3, 4, 5, 6, 7); "
    "MavCmdRequestProtocolVersion (1); MavCmdRequestStorageInformation (1, 2); "
    "MavCmdRequestVideoStreamInformation (1); MavCmdRequestVideoStreamStatus (1); "
    "MavCmdResetCameraSettings (1); MavCmdSetCameraFocus (1, 2); MavCmdSetCameraMode (2); "
    "MavCmdSetCameraZoom (1, 2); MavCmdSetGuidedSubmodeCircle (1, 2, 3, 4, 5, 6); "
    "MavCmdSetGuidedSubmodeStandard (-); MavCmdSetMessageInterval (1, 2, 3); MavCmdSpatialUser1 "
    "(1, 2, 3, 4, 5, 6, 7); MavCmdSpatialUser2 (1, 2, 3, 4, 5, 6, 7); MavCmdSpatialUser3 (1, 2, "
    "3, 4, 5, 6, 7); MavCmdSpatialUser4 (1, 2, 3, 4, 5, 6, 7); MavCmdSpatialUser5 (1, 2, 3, 4, "
    "5, 6, 7); MavCmdStartRxPair (1, 2); MavCmdStorageFormat (1, 2, 3); MavCmdUavcanGetNodeInfo "
    "(-); MavCmdUser1 (1, 2, 3, 4, 5, 6, 7); MavCmdUser2 (1, 2, 3, 4, 5, 6, 7); MavCmdUser3 (1, "
    "2, 3, 4, 5, 6, 7); MavCmdUser4 (1, 2, 3, 4, 5, 6, 7); MavCmdUser5 (1, 2, 3, 4, 5, 6, 7); "
    "MavCmdVideoStartCapture (1, 2); MavCmdVideoStartStreaming (1); MavCmdVideoStopCapture (1); "
    "MavCmdVideoStopStreaming (1); MavCmdWaypointUser1 (1, 2, 3, 4, 5, 6, 7); "
    "MavCmdWaypointUser2 (1, 2, 3, 4, 5, 6, 7); MavCmdWaypointUser3 (1, 2, 3, 4, 5, 6, 7); "
    "MavCmdWaypointUser4 (1, 2, 3, 4, 5, 6, 7); MavCmdWaypointUser5 (1, 2, 3, 4, 5, 6, 7) ";

// Turns the family text into a map from class name to parameter numbers, builds the same map from
// the table, and compares the two, so a missing class, an extra class or a wrong parameter number
// fails.
TEST(CommandClasses, FamilyHasEveryCommandWithItsLabelledParameters) {
  // Items look like "MavCmdName (1, 2, 5)" or "MavCmdName (-)", separated by "; ".
  std::map<std::string, std::set<int>> expected;
  const std::string family = kFamily;
  size_t start = 0;
  while (start < family.size()) {
    size_t end = family.find(';', start);
    // The last item has no semicolon after it, so it runs to the end of the text; `start` then
    // moves past the size and ends the loop.
    if (end == std::string::npos) {
      end = family.size();
    }
    const std::string item = family.substr(start, end - start);
    start = end + 1;
    const size_t open = item.find('(');
    if (open == std::string::npos) {
      continue;
    }
    // Items after the first begin with the blank that follows the semicolon. For "
    // MavCmdCameraStopTracking (-)" `first` is 1 and the next blank is at 25, giving a name of 24
    // characters. The lookup creates the entry even when no digit follows, so "(-)" becomes an
    // empty set.
    const size_t first = item.find_first_not_of(' ');
    std::set<int>& params = expected[item.substr(first, item.find(' ', first) - first)];
    // Scanning starts at the parenthesis because names can hold digits too: from the start of the
    // item, MavCmdSpatialUser5 would gain a 5 from its name.
    for (size_t i = open; i < item.size(); ++i) {
      if (item[i] >= '1' && item[i] <= '7') {
        params.insert(item[i] - '0');
      }
    }
  }
  // Guards the parsing itself: names lost or merged while splitting the text would change the
  // count before the maps are compared.
  ASSERT_EQ(expected.size(), 148u);
  std::map<std::string, std::set<int>> actual;
  for (const CommandInfo& info : allCommands()) {
    for (const CommandField& f : info.fields) {
      actual[info.class_name].insert(f.param);
    }
    // Looking up the name creates an empty set for a class without fields, such as MavCmdNavLast;
    // without this line it would be absent from `actual` and the maps would differ.
    actual[info.class_name];
  }
  EXPECT_EQ(actual, expected);
}

TEST(CommandClasses, NewObjectsCarryTheirCommandNumberAndZeros) {
  std::set<uint16_t> numbers;
  for (const CommandInfo& info : allCommands()) {
    SCOPED_TRACE(info.class_name);
    std::unique_ptr<DadIzurAdumand> command = info.make();
    EXPECT_EQ(command->command, info.command);
    EXPECT_EQ(info.k_command_id, info.command);
    numbers.insert(info.command);
    // Zero bits mean exactly +0.0; a parameter holding -0.0 would fail here though it compares
    // equal to 0.
    for (int p = 1; p <= 7; ++p) {
      EXPECT_EQ(bits(param(*command, p)), 0u);
    }
    for (const CommandField& f : info.fields) {
      EXPECT_EQ(bits(f.member(*command)), 0u) << f.name;
    }
  }
  // The set drops duplicates, so the sizes agree only if no two classes share a command number.
  EXPECT_EQ(numbers.size(), allCommands().size());
}

// Gives every parameter and every field its own NaN, so a swapped, skipped or converted value
// shows up in the bits, which a comparison of ordinary zeros could not reveal.
TEST(CommandClasses, PackAndUnpackCopyFieldBitsToTheirParametersOnly) {
  const uint32_t sentinel = 0x7FC00ABCu;  // a NaN with payload bits
  for (const CommandInfo& info : allCommands()) {
    SCOPED_TRACE(info.class_name);
    std::unique_ptr<DadIzurAdumand> command = info.make();
    for (int p = 1; p <= 7; ++p) {
      // Each parameter gets a different pattern: param3, for example, starts as 0x7FC00ABF.
      param(*command, p) = fromBits(sentinel + p);
    }
    std::set<int> with_field;
    for (const CommandField& f : info.fields) {
      // The sign bit sets field values apart from the sentinels, and the low bits carry the
      // parameter number, so the field for param3 holds 0xFFC00003.
      f.member(*command) = fromBits(0xFFC00000u | static_cast<uint32_t>(f.param));
      with_field.insert(f.param);
    }
    command->pack();
    for (int p = 1; p <= 7; ++p) {
      // For a class with fields on 1 and 7 only, param1 must now be 0xFFC00001, while param2 must
      // still be its sentinel, 0x7FC00ABE.
      const uint32_t want =
          with_field.count(p) ? (0xFFC00000u | static_cast<uint32_t>(p)) : sentinel + p;
      EXPECT_EQ(bits(param(*command, p)), want) << "param" << p;
    }
    // Clearing the fields first means the values checked below can only have come back from the
    // parameters through unpack().
    for (const CommandField& f : info.fields) {
      f.member(*command) = 0;
    }
    command->unpack();
    for (const CommandField& f : info.fields) {
      EXPECT_EQ(bits(f.member(*command)), 0xFFC00000u | static_cast<uint32_t>(f.param)) << f.name;
    }
  }
}

TEST(CommandClasses, ClassesTheLibraryUses) {
  MavCmdNavTakeoff takeoff;
  EXPECT_EQ(takeoff.command, 22);
  takeoff.pitch = 1;
  takeoff.yaw = 4;
  takeoff.latitude = 5;
  takeoff.longitude = 6;
  takeoff.altitude = 7;
  // This class has no field for param2, so the value set directly must survive pack().
  takeoff.param2 = 5;
  takeoff.pack();
  EXPECT_EQ(takeoff.param1, 1);
  EXPECT_EQ(takeoff.param2, 5);
  EXPECT_EQ(takeoff.param3, 0);
  EXPECT_EQ(takeoff.param4, 4);
  EXPECT_EQ(takeoff.param7, 7);

  MavCmdNavLand land;
  land.abortAltitude = 1;
  land.landMode = 2;
  land.yaw = 4;
  land.altitude = 7;
  land.pack();
  EXPECT_EQ(land.command, 21);
  EXPECT_EQ(land.param1, 1);
  EXPECT_EQ(land.param2, 2);
  EXPECT_EQ(land.param4, 4);
  EXPECT_EQ(land.param7, 7);

  MavCmdDoSetHome home;
  home.useCurrent = 1;
  home.yaw = 4;
  home.latitude = 5;
  home.longitude = 6;
  home.altitude = 7;
  home.pack();
  EXPECT_EQ(home.command, 179);
  // One sum covers all five parameters: 1 + 4 + 5 + 6 + 7 = 23, exact in float. Which field
  // belongs to which parameter is checked by the table-driven tests.
  EXPECT_EQ(home.param1 + home.param4 + home.param5 + home.param6 + home.param7, 23);

  MavCmdDoSetMode mode;
  mode.mode = 1;
  mode.customMode = 2;
  mode.customSubmode = 3;
  mode.pack();
  EXPECT_EQ(mode.command, 176);
  EXPECT_EQ(mode.param3, 3);

  MavCmdComponentArmDisarm arm;
  arm.arm = 1;
  arm.force = 21196;
  arm.pack();
  EXPECT_EQ(arm.command, 400);
  EXPECT_EQ(arm.param2, 21196);

  MavCmdNavGuidedEnable guided;
  guided.enable = 1;
  guided.pack();
  EXPECT_EQ(guided.command, 92);
  EXPECT_EQ(guided.param1, 1);

  MavCmdRequestAutopilotCapabilities capabilities;
  capabilities.version = 1;
  capabilities.pack();
  EXPECT_EQ(capabilities.command, 520);
  EXPECT_EQ(capabilities.param1, 1);

  MavCmdSetMessageInterval interval;
  interval.messageId = 33;
  // Whole numbers up to 2^24 are exact in a float, so 100000 can be compared for equality after
  // packing.
  interval.interval = 100000;
  interval.responseTarget = 1;
  interval.pack();
  EXPECT_EQ(interval.command, 511);
  EXPECT_EQ(interval.param1, 33);
  EXPECT_EQ(interval.param2, 100000);
  EXPECT_EQ(interval.param3, 1);

  MavCmdNavReturnToLaunch rtl;
  rtl.pack();
  EXPECT_EQ(rtl.command, 20);
  EXPECT_EQ(rtl.param1 + rtl.param7, 0);

  MavCmdSetCameraMode camera;
  // Only param2 has a field here, so the 9 written straight into param1 must still be there after
  // pack().
  camera.param1 = 9;
  camera.cameraMode = 2;
  camera.pack();
  EXPECT_EQ(camera.param1, 9);
  EXPECT_EQ(camera.param2, 2);

  EXPECT_EQ(MavCmdDoGimbalManagerAttitude::kCommandId, 1000);
}

}  // namespace
}  // namespace dadizuradu
