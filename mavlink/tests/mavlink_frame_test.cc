/*
 * Checks how typed messages become wire frames and back, from the checksum up to the class
 * factory. A message is encoded into a frame, the frame is finalised, which settles its version,
 * payload length and checksum, and frameToBytes then lays it out for sending. The order matters:
 * encode writes the full payload, and only finalising trims it for version 2 or cuts it to the
 * base fields for version 1. Expected sizes follow from 8 bytes of overhead in version 1 and 12 in
 * version 2.
 */
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavlink/impl/frame_parser.h"
#include "mavlink/impl/mavlink_crc.h"
#include "mavlink/messages/mavlink_message.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/messages/mavlink_telemetry.h"
#include "mavlink/messages/message_table.h"

namespace dadizuradu {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Converts two digits at a time; the loop condition drops an unpaired last digit, and an empty
// string gives no bytes.
std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Overwrites the sender ids and protocol version of the message passed in, so callers that reuse a
// message get it back changed.
std::vector<uint8_t> wireBytes(MavLinkMessageBase& message, int version, uint8_t seq) {
  MavLinkMessage frame;
  message.sysid = 1;
  message.compid = 1;
  message.protocol_version = static_cast<uint8_t>(version);
  message.encode(frame);
  // encode leaves the sequence number alone and the checksum covers it, so it is set on the frame
  // before finalising.
  frame.seq = seq;
  const int total = finalizeMavLinkFrame(frame);
  std::vector<uint8_t> bytes(kMavLinkMaxFrameLength);
  // The buffer starts at the maximum frame length because the size is known only after writing,
  // then shrinks to the count frameToBytes returned.
  bytes.resize(frameToBytes(bytes.data(), frame));
  EXPECT_EQ(static_cast<int>(bytes.size()), total);
  return bytes;
}

TEST(MavLinkCrc, CheckValueOfTheNineDigits) {
  const char* digits = "123456789";
  EXPECT_EQ(crcCalculate(reinterpret_cast<const uint8_t*>(digits), 9), 0x6F91);
  // Feeding the digits as 4 + 5 bytes has to give the same value as one call, since finalising
  // accumulates header, payload and extra byte in separate steps.
  uint16_t crc = kCrcInit;
  crcAccumulate(crc, reinterpret_cast<const uint8_t*>(digits), 4);
  crcAccumulate(crc, reinterpret_cast<const uint8_t*>(digits) + 4, 5);
  EXPECT_EQ(crc, 0x6F91);
  // Zero bytes leave the checksum as it is, and the pointer isn't read.
  crcAccumulate(crc, nullptr, 0);
  EXPECT_EQ(crc, 0x6F91);
}

MavLinkHeartbeat knownHeartbeat() {
  MavLinkHeartbeat heartbeat;
  heartbeat.type = 2;
  heartbeat.autopilot = 12;
  heartbeat.base_mode = 81;
  // Multi-byte fields travel low byte first, and wider fields come before the single bytes: this
  // value opens the payload as 00 00 03 00, ahead of type.
  heartbeat.custom_mode = 0x00030000;
  heartbeat.system_status = 4;
  heartbeat.mavlink_version = 3;
  return heartbeat;
}

DadIzurAdumandLong knownCommandLong() {
  DadIzurAdumandLong command;
  command.target_system = 1;
  command.target_component = 1;
  command.command = 400;
  command.param1 = 1;
  return command;
}

MavLinkHilSensor knownHilSensor() {
  MavLinkHilSensor sensor;
  sensor.time_usec = 1234567890;
  sensor.xacc = 0.5f;
  sensor.yacc = -0.25f;
  sensor.zacc = -9.8f;
  sensor.xgyro = 0.01f;
  sensor.ygyro = -0.02f;
  sensor.zgyro = 0.03f;
  sensor.xmag = 0.2f;
  sensor.zmag = 0.4f;
  sensor.abs_pressure = 1013.25f;
  sensor.pressure_alt = 120.5f;
  sensor.temperature = 25;
  // A four-byte field with only its two low bytes set, so version 2 trims the last two of the 64
  // payload bytes and the frame's length byte reads 3e, which is 62.
  sensor.fields_updated = 0x1FFF;
  return sensor;
}

// Frames of sysid 1, compid 1, seq 7, as an independent implementation encodes them.
TEST(MavLinkFrame, KnownFramesEncodeByteForByte) {
  struct Case {
    const char* name;
    MavLinkMessageBase* message;
    int version;
    const char* hex;
  };
  MavLinkHeartbeat heartbeat = knownHeartbeat();
  DadIzurAdumandLong command = knownCommandLong();
  MavLinkHilSensor sensor = knownHilSensor();
  // The two COMMAND_LONG rows show trimming as well: version 1 sends all 33 payload bytes (21 in
  // hex), while version 2 sends 32 (20 in hex) because the final confirmation byte is zero.
  const Case cases[] = {
      {"HEARTBEAT v1", &heartbeat, 1, "fe090701010000000300020c510403d64d"},
      {"HEARTBEAT v2", &heartbeat, 2, "fd09000007010100000000000300020c510403884c"},
      {"COMMAND_LONG v1", &command, 1,
       "fe210701014c0000803f00000000000000000000000000000000000000000000000090010101004a28"},
      {"COMMAND_LONG v2", &command, 2,
       "fd2000000701014c00000000803f000000000000000000000000000000000000000000000000900101"
       "01a00f"},
      {"HIL_SENSOR v2", &sensor, 2,
       "fd3e00000701016b0000d2029649000000000000003f000080becdcc1cc10ad7233c0ad7a3bc8fc2f53ccd"
       "cc4c3e00000000cdcccc3e00507d44000000000000f1420000c841ff1f4b54"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wireBytes(*c.message, c.version, 7), fromHex(c.hex));
  }
}

TEST(MavLinkFrame, HilSensorVersion1CarriesAll64Bytes) {
  MavLinkHilSensor sensor = knownHilSensor();
  const std::vector<uint8_t> bytes = wireBytes(sensor, 1, 7);
  ASSERT_EQ(bytes.size(), 72u);
  EXPECT_EQ(bytes[1], 64);
  EXPECT_EQ(bytes[5], 107);
  // The checksum skips the magic byte and covers the five remaining header bytes and the payload.
  // The message's own extra byte, 108 here, is accumulated last although it isn't sent.
  const uint16_t crc = crcCalculate(bytes.data() + 1, 5 + 64);
  uint16_t with_extra = crc;
  crcAccumulateByte(108, with_extra);
  EXPECT_EQ(bytes[70], with_extra & 0xFF);
  EXPECT_EQ(bytes[71], with_extra >> 8);
}

TEST(MavLinkFrame, Version2TrimsTrailingZerosButKeepsOneByte) {
  MavLinkHeartbeat heartbeat = knownHeartbeat();
  heartbeat.system_status = 0;
  heartbeat.mavlink_version = 0;
  // The two zeroed fields are the last bytes of the payload, so 9 bytes shrink to 7.
  EXPECT_EQ(wireBytes(heartbeat, 2, 0)[1], 7);

  MavLinkHeartbeat zero;
  // Even an all-zero payload keeps its first byte, which gives 10 header + 1 payload + 2 checksum
  // = 13 bytes.
  const std::vector<uint8_t> bytes = wireBytes(zero, 2, 0);
  EXPECT_EQ(bytes[1], 1);
  EXPECT_EQ(bytes.size(), 13u);
}

TEST(MavLinkFrame, Version2SendsExtensionFields) {
  MavLinkDistanceSensor distance;
  distance.current_distance = 150;
  distance.quaternion[0] = 1.0f;
  MavLinkMessage frame;
  distance.protocol_version = 2;
  distance.encode(frame);
  ASSERT_EQ(frame.len, 39);
  // quaternion[0] = 1.0f lies at offsets 22..25; its top byte is the last non-zero one.
  EXPECT_EQ(finalizeMavLinkFrame(frame), 12 + 26);
  EXPECT_EQ(frame.len, 26);

  MavLinkGpsRawInt gps;
  gps.lat = 1;
  gps.yaw = 0x0100;
  gps.protocol_version = 2;
  gps.encode(frame);
  // yaw ends the 52-byte payload and 0x0100 sets its upper byte, so nothing can be trimmed.
  EXPECT_EQ(finalizeMavLinkFrame(frame), 12 + 52);
  gps.yaw = 0;
  gps.h_acc = 1;
  gps.encode(frame);
  // With yaw back at zero, the last non-zero byte is the low byte of h_acc at offset 34, so 35
  // bytes remain.
  EXPECT_EQ(finalizeMavLinkFrame(frame), 12 + 35);
  EXPECT_EQ(frame.magic, kMavLinkStx2);
}

TEST(MavLinkFrame, Version1SendsTheBasePartOfMessagesWithExtensions) {
  MavLinkGpsRawInt gps;
  gps.lat = 5;
  gps.yaw = 77;
  MavLinkMessage frame;
  gps.encode(frame);
  // encode doesn't look at the version for the length: it writes all 52 bytes, extensions
  // included. Finalising as version 1 then cuts the payload to its 30 base bytes.
  ASSERT_EQ(frame.len, 52);
  EXPECT_EQ(finalizeMavLinkFrame(frame), 8 + 30);
  EXPECT_EQ(frame.len, 30);
  EXPECT_EQ(frame.magic, kMavLinkStx1);

  DadIzurAdumandLong command;
  command.encode(frame);
  EXPECT_EQ(finalizeMavLinkFrame(frame), 41);
  command.protocol_version = 2;
  command.encode(frame);
  // 12 + 33 is the upper limit here; trimming can only make the frame shorter.
  EXPECT_LE(finalizeMavLinkFrame(frame), 45);
}

TEST(MavLinkFrame, Version1RejectsPayloadsOutsideTheMessageLengths) {
  MavLinkMessage frame;
  frame.msgid = 0;
  frame.len = 5;
  frame.seq = 9;
  EXPECT_THAT(
      [&] {
        finalizeMavLinkFrame(frame);
      },
      ThrowsMessage<std::runtime_error>("Message length 5 doesn't match expected length9\n"));
  // The version is settled before the length check throws, so a rejected frame already carries its
  // magic byte, while its sequence number and checksum are untouched.
  EXPECT_EQ(frame.magic, kMavLinkStx1);
  EXPECT_EQ(frame.seq, 9);
  EXPECT_EQ(frame.checksum, 0);

  frame.msgid = 24;  // GPS_RAW_INT: 30 to 52 bytes
  // Anything from the base length to the full length with extensions is accepted, and 53 is the
  // first value above that range.
  frame.len = 53;
  EXPECT_THAT(
      [&] {
        finalizeMavLinkFrame(frame);
      },
      ThrowsMessage<std::runtime_error>(HasSubstr("length 53 doesn't match")));
}

// Another dialect's messages have no row here: finalising (as a bridge does before forwarding)
// keeps the payload and length they came with, and the frame parses back to the same bytes.
TEST(MavLinkFrame, MessagesWithoutARowKeepTheirPayload) {
  struct Case {
    uint32_t msgid;
    int version;
    uint8_t len;
    int total;
  };
  // Without a row there are no lengths to check or trim to, so the totals are the given length
  // plus 8 for version 1 or 12 for version 2, for example 200 + 12 = 212.
  for (const Case& c :
       {Case{3, 1, 7, 15}, Case{3, 2, 7, 19}, Case{42000, 2, 200, 212}, Case{3, 1, 0, 8}}) {
    ASSERT_EQ(findMessageEntry(c.msgid), nullptr) << c.msgid;
    MavLinkMessage frame;
    frame.msgid = c.msgid;
    frame.protocol_version = static_cast<uint8_t>(c.version);
    frame.len = c.len;
    for (int i = 0; i < c.len; ++i) {
      frame.payload()[i] = static_cast<uint8_t>(i + 1);
    }
    ASSERT_EQ(finalizeMavLinkFrame(frame), c.total) << c.msgid << " v" << c.version;
    std::vector<uint8_t> bytes(kMavLinkMaxFrameLength);
    bytes.resize(frameToBytes(bytes.data(), frame));
    FrameParseStatus status;
    MavLinkMessage partial;
    MavLinkMessage parsed;
    uint8_t outcome = kFrameIncomplete;
    for (uint8_t byte : bytes) {
      // Each call overwrites the outcome, so the value checked after the loop is the one for the
      // last byte, which completes the frame.
      outcome = parseFrameByte(status, partial, byte, parsed);
    }
    ASSERT_EQ(outcome, kFrameGood) << c.msgid << " v" << c.version;
    // Only the low 24 bits form the message id; the mask removes whatever else the field may hold.
    EXPECT_EQ(parsed.msgid & 0xFFFFFF, c.msgid);
    EXPECT_EQ(parsed.len, c.len);
    EXPECT_EQ(std::memcmp(parsed.payload(), frame.payload(), c.len), 0);
  }
}

TEST(MavLinkFrame, Version1RejectsIdsAboveOneByte) {
  MavLinkMessage frame;
  // The version-1 header has one byte for the id, so ids above 255 need version 2. The length of 2
  // is valid, which leaves the id as the sole reason for refusal.
  frame.msgid = 321;  // PARAM_EXT_REQUEST_LIST, 2 to 3 bytes
  frame.len = 2;
  EXPECT_THAT(
      [&] {
        finalizeMavLinkFrame(frame);
      },
      ThrowsMessage<std::runtime_error>("Message id 321 cannot be sent in a version-1 frame\n"));
  frame.protocol_version = 2;
  frame.payload()[0] = 1;
  // The payload is 01 00; trimming removes the zero, so the frame takes 12 + 1 bytes.
  EXPECT_EQ(finalizeMavLinkFrame(frame), 13);
}

TEST(MavLinkFrame, TelemetryFramesWithCrcExtraZero) {
  MavLinkTelemetry telemetry;
  telemetry.messages_received = 5;
  MavLinkMessage frame;
  telemetry.encode(frame);
  EXPECT_EQ(finalizeMavLinkFrame(frame), 56);
  // The version-1 header without its magic byte: length 48, sequence number, system and component
  // 0, message id 204.
  uint8_t header[5] = {48, 0, 0, 0, 204};
  uint16_t crc = crcCalculate(header, 5);
  crcAccumulate(crc, frame.payload(), 48);
  // An extra byte of zero still has to go through the accumulation, because a zero byte can change
  // the checksum too.
  crcAccumulateByte(0, crc);
  EXPECT_EQ(frame.checksum, crc);

  telemetry.protocol_version = 2;
  telemetry.encode(frame);
  // The 5 sits in the payload's fifth byte and everything behind it is zero, so five bytes stay.
  EXPECT_EQ(finalizeMavLinkFrame(frame), 12 + 5);
  MavLinkTelemetry zero;
  zero.protocol_version = 2;
  zero.encode(frame);
  EXPECT_EQ(finalizeMavLinkFrame(frame), 13);
  // Sets the highest byte of the field, which is the last of the 48, so trimming removes nothing.
  zero.update_time = 0x01000000;
  zero.encode(frame);
  EXPECT_EQ(finalizeMavLinkFrame(frame), 12 + 48);
}

TEST(MavLinkFrame, FinalisationKeepsTheSequenceNumber) {
  MavLinkHeartbeat heartbeat = knownHeartbeat();
  MavLinkMessage frame;
  frame.seq = 200;
  heartbeat.encode(frame);
  finalizeMavLinkFrame(frame);
  EXPECT_EQ(frame.seq, 200);
}

TEST(MavLinkFrame, SignedFramesCarryTheirSignatureBlock) {
  MavLinkHeartbeat heartbeat = knownHeartbeat();
  heartbeat.protocol_version = 2;
  MavLinkMessage frame;
  heartbeat.encode(frame);
  finalizeMavLinkFrame(frame);
  // The flag and signature are added after finalising, so the checksum doesn't take them into
  // account; the checks below concern only the byte layout.
  frame.incompat_flags = kMavLinkIflagSigned;
  for (int i = 0; i < MavLinkMessage::kSignatureLength; ++i) {
    frame.signature[i] = static_cast<uint8_t>(0xA0 + i);
  }
  uint8_t bytes[kMavLinkMaxFrameLength];
  // The signature adds 13 bytes behind the checksum: 10 header + 9 payload puts the checksum at
  // offsets 19 and 20 and the signature from 21 on.
  ASSERT_EQ(frameToBytes(bytes, frame), 12u + 9 + 13);
  EXPECT_EQ(bytes[2], kMavLinkIflagSigned);
  EXPECT_EQ(bytes[19], frame.checksum & 0xFF);
  EXPECT_EQ(bytes[20], frame.checksum >> 8);
  EXPECT_EQ(std::memcmp(bytes + 21, frame.signature, 13), 0);
}

TEST(MavLinkFrame, EncodeAndDecodeMoveOnlyTheirFields) {
  MavLinkHeartbeat heartbeat = knownHeartbeat();
  heartbeat.msgid = 0xFF000000u;  // high bits are not part of the id
  heartbeat.sysid = 3;
  heartbeat.compid = 4;
  heartbeat.protocol_version = 2;
  MavLinkMessage frame;
  frame.msgid = 0x7F000099u;
  frame.seq = 11;
  EXPECT_EQ(heartbeat.encode(frame), 9);
  // encode replaces the low 24 bits with the heartbeat's id, 0, and keeps the frame's own top byte
  // 7F; the top byte set on the message isn't carried over.
  EXPECT_EQ(frame.msgid, 0x7F000000u);
  EXPECT_EQ(frame.sysid, 3);
  EXPECT_EQ(frame.compid, 4);
  EXPECT_EQ(frame.protocol_version, 2);
  EXPECT_EQ(frame.len, 9);
  EXPECT_EQ(frame.seq, 11);
  // The magic byte stays unset until the frame is finalised.
  EXPECT_EQ(frame.magic, 0);

  MavLinkHeartbeat back;
  back.sysid = 42;
  back.compid = 43;
  back.timestamp = 44;
  frame.protocol_version = 1;
  // decode fills the payload fields and the protocol version only. Sender ids and timestamp keep
  // their old values, so a caller that needs them has to copy them from the frame.
  EXPECT_EQ(back.decode(frame), 9);
  EXPECT_EQ(back.custom_mode, heartbeat.custom_mode);
  EXPECT_EQ(back.protocol_version, 1);
  EXPECT_EQ(back.sysid, 42);
  EXPECT_EQ(back.compid, 43);
  EXPECT_EQ(back.timestamp, 44u);
}

TEST(MavLinkFrame, FactoryBuildsTheClassOfTheFrameId) {
  MavLinkHeartbeat heartbeat = knownHeartbeat();
  MavLinkMessage frame;
  heartbeat.sysid = 9;
  heartbeat.encode(frame);
  frame.protocol_version = 2;
  std::unique_ptr<MavLinkMessageBase> made = MavLinkMessageBase::createFromFrame(frame);
  auto* typed = dynamic_cast<MavLinkHeartbeat*>(made.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->custom_mode, 0x00030000u);
  EXPECT_EQ(typed->protocol_version, 2);
  // The factory builds on decode, so the new message has system id 0 although the frame came from
  // system 9.
  EXPECT_EQ(typed->sysid, 0);
  EXPECT_EQ(typed->compid, 0);
  EXPECT_EQ(typed->timestamp, 0u);

  // Only the id is changed and the heartbeat payload stays, which shows that the id alone selects
  // the class.
  frame.msgid = 107;
  EXPECT_NE(dynamic_cast<MavLinkHilSensor*>(MavLinkMessageBase::createFromFrame(frame).get()),
            nullptr);
  // Ids the factory doesn't build give a null pointer, 204 among them although telemetry has a
  // class. 256 would pass for a heartbeat if only the low byte of the id were compared.
  for (uint32_t id : {3u, 204u, 255u, 256u, 12900u}) {
    frame.msgid = id;
    EXPECT_EQ(MavLinkMessageBase::createFromFrame(frame), nullptr) << id;
  }
}

}  // namespace
}  // namespace dadizuradu
