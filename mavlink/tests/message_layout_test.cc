// Checks every generated message class against the layout rules of the MAVLink wire format,
// recomputed here from the classes' field descriptors, and against the message table.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mavlink/impl/mavlink_crc.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/messages/message_table.h"
#include "mavlink/tests/message_descriptors.h"

namespace dadizuradu {
namespace {

using namespace testing_descriptors;  // NOLINT: test-only descriptors

// Feeds the characters into the running checksum held in crc. The string's terminating zero is not
// included, and the order of calls matters because each one continues from the last.
void crcText(uint16_t& crc, const std::string& text) {
  crcAccumulate(crc, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Recomputes the extra checksum byte of a message from its definition: the message name, then the
// type and name of each base field in wire order, each followed by a space. Renaming, retyping or
// reordering a base field therefore changes the result, which lets two ends with different
// definitions notice the mismatch.
uint8_t crcExtraOf(const ClassInfo& info) {
  uint16_t crc = kCrcInit;
  crcText(crc, info.name + " ");
  for (const FieldInfo* f : wireOrder(info)) {
    // Extension fields stay out of the sum, so adding one to a message leaves its checksum byte as
    // it was.
    if (f->extension) {
      continue;
    }
    crcText(crc, f->type + " ");
    crcText(crc, f->name + " ");
    // Only arrays add a length byte, and it goes in as a raw number and not as digits: a length of
    // 16 adds the single byte 0x10. A scalar adds nothing.
    if (f->count > 0) {
      crcAccumulateByte(static_cast<uint8_t>(f->count), crc);
    }
  }
  // Folds 16 bits into 8 by combining the two halves with exclusive or: 0x1234 gives 0x34 ^ 0x12 =
  // 0x26.
  return static_cast<uint8_t>((crc & 0xFF) ^ (crc >> 8));
}

// Builds the expected class name from a message name. Each underscore is dropped and makes the
// next character keep its case, while the others are lowered: GPS2_RAW becomes MavLinkGps2Raw.
// Digits pass through unchanged, and the input has to be in capitals, as the first letter of a
// word is copied and never raised.
std::string camelClassName(const std::string& name) {
  std::string result = "MavLink";
  bool start = true;
  for (char c : name) {
    if (c == '_') {
      start = true;
      continue;
    }
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    result += start ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    start = false;
  }
  return result;
}

TEST(MessageLayout, EveryClassMatchesItsTableRowAndCrcExtra) {
  // Comes first because an empty or shortened list would let the loop below pass without checking
  // much. Adding or removing a message means changing this number too.
  ASSERT_EQ(allClasses().size(), 142u);
  for (const ClassInfo& info : allClasses()) {
    SCOPED_TRACE(info.name);
    // The fields were joined to the class by k_message_id, so a mismatch here would also mean that
    // the sums below cover the wrong fields.
    EXPECT_EQ(info.k_message_id, info.id);
    const MessageEntry* entry = findMessageEntry(info.id);
    // Stops the whole test, since the row is read through this pointer further down.
    ASSERT_NE(entry, nullptr);
    size_t base = 0;
    size_t full = 0;
    for (const FieldInfo& f : info.fields) {
      // Compares the real size of the member with the size worked out from the descriptor's type
      // name and count. The payload tests step through the buffer by the computed size, so they
      // depend on this agreement.
      EXPECT_EQ(f.member_size, fieldSize(f)) << f.name;
      full += fieldSize(f);
      // An extension field counts towards the full length only. GPS_RAW_INT, for example, has 30
      // bytes of base fields and 22 of extensions, which gives 30 and 52.
      base += f.extension ? 0 : fieldSize(f);
    }
    EXPECT_EQ(base, entry->min_len);
    EXPECT_EQ(full, entry->max_len);
    EXPECT_EQ(info.k_full_length, static_cast<int>(full));
    EXPECT_EQ(crcExtraOf(info), entry->crc_extra);
  }
}

TEST(MessageLayout, UnpackPlacesEveryFieldAtItsOffsetAndPackReproducesThePayload) {
  // The seed is fixed, so every run unpacks the same payloads and a failure can be repeated.
  std::mt19937 rng(20200807);
  for (const ClassInfo& info : allClasses()) {
    SCOPED_TRACE(info.name);
    std::unique_ptr<MavLinkMessageBase> message = info.make();
    const int full = info.k_full_length;
    // Bytes after the full length stay zero; only the part that belongs to the message gets random
    // content.
    std::vector<uint8_t> payload(MavLinkMessage::kPayloadCapacity);
    for (int i = 0; i < full; ++i) {
      payload[i] = static_cast<uint8_t>(rng());
    }
    ASSERT_EQ(message->unpack(payload.data()), full);
    size_t offset = 0;
    for (const FieldInfo* f : wireOrder(info)) {
      // Compares raw bytes, not values, so a float whose random bits form a NaN still counts as
      // equal to itself. The wire is little-endian, so the match also needs a host that stores
      // numbers that way.
      EXPECT_EQ(std::memcmp(f->address(*message), payload.data() + offset, fieldSize(*f)), 0)
          << f->name << " at offset " << offset;
      offset += fieldSize(*f);
    }
    // The buffer starts with a marker value so that bytes pack leaves alone can be told from bytes
    // it wrote. The longest message is 255 bytes, so the check at index full needs a capacity of
    // at least 256.
    std::vector<uint8_t> packed(MavLinkMessage::kPayloadCapacity, 0xA5);
    ASSERT_EQ(message->pack(packed.data()), full);
    EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + full, packed.begin()));
    // Nothing is written past the full length.
    EXPECT_EQ(packed[full], 0xA5);
  }
}

TEST(MessageLayout, NewObjectsAreZeroWithTheirId) {
  for (const ClassInfo& info : allClasses()) {
    SCOPED_TRACE(info.name);
    std::unique_ptr<MavLinkMessageBase> message = info.make();
    EXPECT_EQ(message->msgid, info.id);
    EXPECT_EQ(message->sysid, 0);
    EXPECT_EQ(message->compid, 0);
    EXPECT_EQ(message->protocol_version, 0);
    // Filled with a nonzero value first, so a zero found below must have been written by pack and
    // cannot be left over from the buffer.
    std::vector<uint8_t> packed(MavLinkMessage::kPayloadCapacity, 0xA5);
    const int full = message->pack(packed.data());
    EXPECT_TRUE(std::all_of(packed.begin(), packed.begin() + full, [](uint8_t b) {
      return b == 0;
    }));
  }
}

// One expected message, written by hand and independent of the generated descriptors. It does not
// clash with the descriptor header's ClassRow, which sits in a nested namespace that the using
// directive does not open.
struct ClassRow {
  uint32_t id;
  const char* name;
  const char* class_name;
  // Equal to full_length when the message has no extension fields.
  int base_length;
  int full_length;
};

// The published list of classes with their base and full lengths.
const ClassRow kClassRows[] = {
    {0, "HEARTBEAT", "MavLinkHeartbeat", 9, 9},
    {1, "SYS_STATUS", "MavLinkSysStatus", 31, 31},
    {2, "SYSTEM_TIME", "MavLinkSystemTime", 12, 12},
    {4, "PING", "MavLinkPing", 14, 14},
    {5, "CHANGE_OPERATOR_CONTROL", "MavLinkChangeOperatorControl", 28, 28},
    {6, "CHANGE_OPERATOR_CONTROL_ACK", "MavLinkChangeOperatorControlAck", 3, 3},
    {7, "AUTH_KEY", "MavLinkAuthKey", 32, 32},
    {8, "LINK_NODE_STATUS", "MavLinkLinkNodeStatus", 36, 36},
    {11, "SET_MODE", "MavLinkSetMode", 6, 6},
    {19, "PARAM_ACK_TRANSACTION", "MavLinkParamAckTransaction", 24, 24},
    {20, "PARAM_REQUEST_READ", "MavLinkParamRequestRead", 20, 20},
    {21, "PARAM_REQUEST_LIST", "MavLinkParamRequestList", 2, 2},
    {22, "PARAM_VALUE", "MavLinkParamValue", 25, 25},
    {23, "PARAM_SET", "MavLinkParamSet", 23, 23},
    {24, "GPS_RAW_INT", "MavLinkGpsRawInt", 30, 52},
    {25, "GPS_STATUS", "MavLinkGpsStatus", 101, 101},
    {26, "SCALED_IMU", "MavLinkScaledImu", 22, 24},
    {27, "RAW_IMU", "MavLinkRawImu", 26, 29},
    {28, "RAW_PRESSURE", "MavLinkRawPressure", 16, 16},
    {29, "SCALED_PRESSURE", "MavLinkScaledPressure", 14, 16},
    {30, "ATTITUDE", "MavLinkAttitude", 28, 28},
    {31, "ATTITUDE_QUATERNION", "MavLinkAttitudeQuaternion", 32, 48},
    {32, "LOCAL_POSITION_NED", "MavLinkLocalPositionNed", 28, 28},
    {33, "GLOBAL_POSITION_INT", "MavLinkGlobalPositionInt", 28, 28},
    {34, "RC_CHANNELS_SCALED", "MavLinkRcChannelsScaled", 22, 22},
    {35, "RC_CHANNELS_RAW", "MavLinkRcChannelsRaw", 22, 22},
    {36, "SERVO_OUTPUT_RAW", "MavLinkServoOutputRaw", 21, 37},
    {37, "MISSION_REQUEST_PARTIAL_LIST", "MavLinkMissionRequestPartialList", 6, 7},
    {38, "MISSION_WRITE_PARTIAL_LIST", "MavLinkMissionWritePartialList", 6, 7},
    {39, "MISSION_ITEM", "MavLinkMissionItem", 37, 38},
    {40, "MISSION_REQUEST", "MavLinkMissionRequest", 4, 5},
    {41, "MISSION_SET_CURRENT", "MavLinkMissionSetCurrent", 4, 4},
    {42, "MISSION_CURRENT", "MavLinkMissionCurrent", 2, 2},
    {43, "MISSION_REQUEST_LIST", "MavLinkMissionRequestList", 2, 3},
    {44, "MISSION_COUNT", "MavLinkMissionCount", 4, 5},
    {45, "MISSION_CLEAR_ALL", "MavLinkMissionClearAll", 2, 3},
    {46, "MISSION_ITEM_REACHED", "MavLinkMissionItemReached", 2, 2},
    {47, "MISSION_ACK", "MavLinkMissionAck", 3, 4},
    {48, "SET_GPS_GLOBAL_ORIGIN", "MavLinkSetGpsGlobalOrigin", 13, 21},
    {49, "GPS_GLOBAL_ORIGIN", "MavLinkGpsGlobalOrigin", 12, 20},
    {50, "PARAM_MAP_RC", "MavLinkParamMapRc", 37, 37},
    {51, "MISSION_REQUEST_INT", "MavLinkMissionRequestInt", 4, 5},
    {52, "MISSION_CHANGED", "MavLinkMissionChanged", 7, 7},
    {54, "SAFETY_SET_ALLOWED_AREA", "MavLinkSafetySetAllowedArea", 27, 27},
    {55, "SAFETY_ALLOWED_AREA", "MavLinkSafetyAllowedArea", 25, 25},
    {61, "ATTITUDE_QUATERNION_COV", "MavLinkAttitudeQuaternionCov", 72, 72},
    {62, "NAV_CONTROLLER_OUTPUT", "MavLinkNavControllerOutput", 26, 26},
    {63, "GLOBAL_POSITION_INT_COV", "MavLinkGlobalPositionIntCov", 181, 181},
    {64, "LOCAL_POSITION_NED_COV", "MavLinkLocalPositionNedCov", 225, 225},
    {65, "RC_CHANNELS", "MavLinkRcChannels", 42, 42},
    {66, "REQUEST_DATA_STREAM", "MavLinkRequestDataStream", 6, 6},
    {67, "DATA_STREAM", "MavLinkDataStream", 4, 4},
    {69, "MANUAL_CONTROL", "MavLinkManualControl", 11, 11},
    {70, "RC_CHANNELS_OVERRIDE", "MavLinkRcChannelsOverride", 18, 38},
    {73, "MISSION_ITEM_INT", "MavLinkMissionItemInt", 37, 38},
    {74, "VFR_HUD", "MavLinkVfrHud", 20, 20},
    {75, "COMMAND_INT", "DadIzurAdumandInt", 35, 35},
    {76, "COMMAND_LONG", "DadIzurAdumandLong", 33, 33},
    {77, "COMMAND_ACK", "DadIzurAdumandAck", 3, 10},
    {80, "COMMAND_CANCEL", "DadIzurAdumandCancel", 4, 4},
    {81, "MANUAL_SETPOINT", "MavLinkManualSetpoint", 22, 22},
    {82, "SET_ATTITUDE_TARGET", "MavLinkSetAttitudeTarget", 39, 39},
    {83, "ATTITUDE_TARGET", "MavLinkAttitudeTarget", 37, 37},
    {84, "SET_POSITION_TARGET_LOCAL_NED", "MavLinkSetPositionTargetLocalNed", 53, 53},
    {85, "POSITION_TARGET_LOCAL_NED", "MavLinkPositionTargetLocalNed", 51, 51},
    {86, "SET_POSITION_TARGET_GLOBAL_INT", "MavLinkSetPositionTargetGlobalInt", 53, 53},
    {87, "POSITION_TARGET_GLOBAL_INT", "MavLinkPositionTargetGlobalInt", 51, 51},
    {89, "LOCAL_POSITION_NED_SYSTEM_GLOBAL_OFFSET", "MavLinkLocalPositionNedSystemGlobalOffset", 28,
     28},
    {90, "HIL_STATE", "MavLinkHilState", 56, 56},
    {91, "HIL_CONTROLS", "MavLinkHilControls", 42, 42},
    {92, "HIL_RC_INPUTS_RAW", "MavLinkHilRcInputsRaw", 33, 33},
    {93, "HIL_ACTUATOR_CONTROLS", "MavLinkHilActuatorControls", 81, 81},
    {100, "OPTICAL_FLOW", "MavLinkOpticalFlow", 26, 34},
    {101, "GLOBAL_VISION_POSITION_ESTIMATE", "MavLinkGlobalVisionPositionEstimate", 32, 117},
    {102, "VISION_POSITION_ESTIMATE", "MavLinkVisionPositionEstimate", 32, 117},
    {103, "VISION_SPEED_ESTIMATE", "MavLinkVisionSpeedEstimate", 20, 57},
    {104, "VICON_POSITION_ESTIMATE", "MavLinkViconPositionEstimate", 32, 116},
    {105, "HIGHRES_IMU", "MavLinkHighresImu", 62, 63},
    {106, "OPTICAL_FLOW_RAD", "MavLinkOpticalFlowRad", 44, 44},
    {107, "HIL_SENSOR", "MavLinkHilSensor", 64, 64},
    {108, "SIM_STATE", "MavLinkSimState", 84, 84},
    {109, "RADIO_STATUS", "MavLinkRadioStatus", 9, 9},
    {110, "FILE_TRANSFER_PROTOCOL", "MavLinkFileTransferProtocol", 254, 254},
    {111, "TIMESYNC", "MavLinkTimesync", 16, 16},
    {112, "CAMERA_TRIGGER", "MavLinkCameraTrigger", 12, 12},
    {113, "HIL_GPS", "MavLinkHilGps", 36, 37},
    {114, "HIL_OPTICAL_FLOW", "MavLinkHilOpticalFlow", 44, 44},
    {115, "HIL_STATE_QUATERNION", "MavLinkHilStateQuaternion", 64, 64},
    {116, "SCALED_IMU2", "MavLinkScaledImu2", 22, 24},
    {117, "LOG_REQUEST_LIST", "MavLinkLogRequestList", 6, 6},
    {118, "LOG_ENTRY", "MavLinkLogEntry", 14, 14},
    {119, "LOG_REQUEST_DATA", "MavLinkLogRequestData", 12, 12},
    {120, "LOG_DATA", "MavLinkLogData", 97, 97},
    {121, "LOG_ERASE", "MavLinkLogErase", 2, 2},
    {122, "LOG_REQUEST_END", "MavLinkLogRequestEnd", 2, 2},
    {123, "GPS_INJECT_DATA", "MavLinkGpsInjectData", 113, 113},
    {124, "GPS2_RAW", "MavLinkGps2Raw", 35, 37},
    {125, "POWER_STATUS", "MavLinkPowerStatus", 6, 6},
    {126, "SERIAL_CONTROL", "MavLinkSerialControl", 79, 79},
    {127, "GPS_RTK", "MavLinkGpsRtk", 35, 35},
    {128, "GPS2_RTK", "MavLinkGps2Rtk", 35, 35},
    {129, "SCALED_IMU3", "MavLinkScaledImu3", 22, 24},
    {130, "DATA_TRANSMISSION_HANDSHAKE", "MavLinkDataTransmissionHandshake", 13, 13},
    {131, "ENCAPSULATED_DATA", "MavLinkEncapsulatedData", 255, 255},
    {132, "DISTANCE_SENSOR", "MavLinkDistanceSensor", 14, 39},
    {133, "TERRAIN_REQUEST", "MavLinkTerrainRequest", 18, 18},
    {134, "TERRAIN_DATA", "MavLinkTerrainData", 43, 43},
    {135, "TERRAIN_CHECK", "MavLinkTerrainCheck", 8, 8},
    {136, "TERRAIN_REPORT", "MavLinkTerrainReport", 22, 22},
    {137, "SCALED_PRESSURE2", "MavLinkScaledPressure2", 14, 16},
    {138, "ATT_POS_MOCAP", "MavLinkAttPosMocap", 36, 120},
    {139, "SET_ACTUATOR_CONTROL_TARGET", "MavLinkSetActuatorControlTarget", 43, 43},
    {140, "ACTUATOR_CONTROL_TARGET", "MavLinkActuatorControlTarget", 41, 41},
    {141, "ALTITUDE", "MavLinkAltitude", 32, 32},
    {142, "RESOURCE_REQUEST", "MavLinkResourceRequest", 243, 243},
    {143, "SCALED_PRESSURE3", "MavLinkScaledPressure3", 14, 16},
    {144, "FOLLOW_TARGET", "MavLinkFollowTarget", 93, 93},
    {146, "CONTROL_SYSTEM_STATE", "MavLinkControlSystemState", 100, 100},
    {147, "BATTERY_STATUS", "MavLinkBatteryStatus", 36, 49},
    {148, "AUTOPILOT_VERSION", "MavLinkAutopilotVersion", 60, 78},
    {149, "LANDING_TARGET", "MavLinkLandingTarget", 30, 60},
    {162, "FENCE_STATUS", "MavLinkFenceStatus", 8, 9},
    {230, "ESTIMATOR_STATUS", "MavLinkEstimatorStatus", 42, 42},
    {231, "WIND_COV", "MavLinkWindCov", 40, 40},
    {232, "GPS_INPUT", "MavLinkGpsInput", 63, 65},
    {233, "GPS_RTCM_DATA", "MavLinkGpsRtcmData", 182, 182},
    {234, "HIGH_LATENCY", "MavLinkHighLatency", 40, 40},
    {235, "HIGH_LATENCY2", "MavLinkHighLatency2", 42, 42},
    {241, "VIBRATION", "MavLinkVibration", 32, 32},
    {242, "HOME_POSITION", "MavLinkHomePosition", 52, 60},
    {243, "SET_HOME_POSITION", "MavLinkSetHomePosition", 53, 61},
    {244, "MESSAGE_INTERVAL", "MavLinkMessageInterval", 6, 6},
    {245, "EXTENDED_SYS_STATE", "MavLinkExtendedSysState", 2, 2},
    {246, "ADSB_VEHICLE", "MavLinkAdsbVehicle", 38, 38},
    {247, "COLLISION", "MavLinkCollision", 19, 19},
    {248, "V2_EXTENSION", "MavLinkV2Extension", 254, 254},
    {249, "MEMORY_VECT", "MavLinkMemoryVect", 36, 36},
    {250, "DEBUG_VECT", "MavLinkDebugVect", 30, 30},
    {251, "NAMED_VALUE_FLOAT", "MavLinkNamedValueFloat", 18, 18},
    {252, "NAMED_VALUE_INT", "MavLinkNamedValueInt", 18, 18},
    {253, "STATUSTEXT", "MavLinkStatustext", 51, 54},
    {254, "DEBUG", "MavLinkDebug", 9, 9},
};

TEST(MessageLayout, ClassesAreNamedAndSizedAsTheMessageSet) {
  // Has to hold before the loop, which uses one index for both lists. A missing message would
  // otherwise read past the end of the shorter one.
  ASSERT_EQ(std::size(kClassRows), allClasses().size());
  for (size_t i = 0; i < std::size(kClassRows); ++i) {
    const ClassRow& row = kClassRows[i];
    // Rows are paired by position, not looked up by id, so the table must keep the order of the
    // generated list. One row inserted in the wrong place makes every row after it fail up to
    // where the lists line up again.
    const ClassInfo& info = allClasses()[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(info.id, row.id);
    EXPECT_EQ(info.name, row.name);
    EXPECT_EQ(info.class_name, row.class_name);
    const MessageEntry* entry = findMessageEntry(row.id);
    ASSERT_NE(entry, nullptr);
    // The lengths come from the message table, which the first test compares with the sums of the
    // field sizes, so together they tie the classes to the numbers listed above.
    EXPECT_EQ(entry->min_len, row.base_length);
    EXPECT_EQ(entry->max_len, row.full_length);
    // The command messages carry the command base class's name; the rest follow the rule.
    if (info.name.rfind("COMMAND_", 0) != 0) {
      // The search with position 0 matches only at the very start of the name, so COMMAND_INT,
      // COMMAND_LONG, COMMAND_ACK and COMMAND_CANCEL skip this rule. Their class names are still
      // compared with the row above.
      EXPECT_EQ(info.class_name, camelClassName(info.name));
    }
  }
}

TEST(MessageLayout, WorkedExamplesPackAtTheirOffsets) {
  MavLinkHeartbeat heartbeat;
  // Each byte has a different value, so the buffer shows the byte order: the lowest byte, 0x01,
  // lands at offset 0 and the highest, 0x04, at offset 3. The one-byte fields follow from offset
  // 4.
  heartbeat.custom_mode = 0x04030201;
  heartbeat.type = 2;
  heartbeat.mavlink_version = 3;
  uint8_t buffer[MavLinkMessage::kPayloadCapacity] = {};
  ASSERT_EQ(heartbeat.pack(buffer), 9);
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(buffer[3], 0x04);
  EXPECT_EQ(buffer[4], 2);
  EXPECT_EQ(buffer[8], 3);

  MavLinkGpsRawInt gps;
  gps.satellites_visible = 9;
  gps.alt_ellipsoid = -123456789;
  gps.yaw = 0xBEEF;
  ASSERT_EQ(gps.pack(buffer), 52);
  // Extensions begin right after the 30 base bytes, so alt_ellipsoid is at offset 30 even though
  // it is wider than satellites_visible at 29. The copy goes through memcpy because a byte buffer
  // promises no alignment for an int32_t.
  int32_t alt_ellipsoid = 0;
  std::memcpy(&alt_ellipsoid, buffer + 30, 4);
  EXPECT_EQ(alt_ellipsoid, -123456789);
  EXPECT_EQ(buffer[29], 9);
  // Five four-byte extension fields come before yaw, so it starts at 30 + 20 = 50, with its low
  // byte first.
  EXPECT_EQ(buffer[50], 0xEF);
  EXPECT_EQ(buffer[51], 0xBE);

  MavLinkStatustext status;
  const std::string text(50, 'x');
  // Uses all 50 bytes with no terminating zero, which is why the text is read back below with an
  // explicit length. Treating back.text as a C string would run on past the array.
  std::memcpy(status.text, text.data(), 50);
  // An extension field placed straight after the 51 base bytes. It starts at an odd offset, so
  // pack and unpack must cope with an unaligned two-byte value.
  status.id = 7;
  ASSERT_EQ(status.pack(buffer), 54);
  MavLinkStatustext back;
  back.unpack(buffer);
  EXPECT_EQ(std::string(back.text, 50), text);
  EXPECT_EQ(back.id, 7);

  // The longest messages of the set. 255 is also the largest length that a one-byte length field
  // can express.
  EXPECT_EQ(MavLinkEncapsulatedData().pack(buffer), 255);
  EXPECT_EQ(MavLinkFileTransferProtocol().pack(buffer), 254);
  EXPECT_EQ(MavLinkV2Extension().pack(buffer), 254);
}

TEST(MessageLayout, ExtensionFieldsNotCarriedReadAsZero) {
  MavLinkGpsRawInt gps;
  gps.time_usec = 1234567890123ull;
  gps.lat = 473977420;
  gps.satellites_visible = 12;
  gps.h_acc = 99;
  uint8_t buffer[MavLinkMessage::kPayloadCapacity] = {};
  gps.pack(buffer);
  // Clears offsets 30 to 51, which are the 52 - 30 = 22 bytes of extension fields. The buffer then
  // looks like one from a sender that knows only the base fields, with the rest filled up with
  // zeros.
  std::memset(buffer + 30, 0, 22);
  MavLinkGpsRawInt back;
  // Starts from a stale value, so the check for zero below proves that unpack overwrites extension
  // fields and does not leave old content in a reused object.
  back.h_acc = 5;
  back.unpack(buffer);
  EXPECT_EQ(back.time_usec, gps.time_usec);
  EXPECT_EQ(back.lat, gps.lat);
  // Sits at offset 29, the last byte before the cleared range, so it shows that the base part was
  // left whole.
  EXPECT_EQ(back.satellites_visible, 12);
  EXPECT_EQ(back.alt_ellipsoid, 0);
  EXPECT_EQ(back.h_acc, 0u);
  EXPECT_EQ(back.yaw, 0);
}

}  // namespace
}  // namespace dadizuradu
