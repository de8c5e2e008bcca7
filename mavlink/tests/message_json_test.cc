/*
 * Checks the JSON row that toJSON writes for a message: a name, an id, a timestamp and a msg
 * object, closed by a comma that has to be cut off before a parser takes the row. Some tests
 * compare exact text for hand-filled messages, others call the number and char helpers directly,
 * and two walk allClasses, filling objects through the field descriptors or through unpack and
 * parsing the result. The last test covers formatString on its own. The tests share no state, and
 * the random ones seed their own generator.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mavlink/format_string.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/tests/message_descriptors.h"

namespace dadizuradu {
namespace {

using namespace testing_descriptors;  // NOLINT: test-only descriptors
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(MessageJson, ExampleRows) {
  MavLinkHeartbeat heartbeat;
  heartbeat.type = 2;
  heartbeat.autopilot = 12;
  heartbeat.base_mode = 81;
  heartbeat.system_status = 4;
  heartbeat.mavlink_version = 3;
  // Fields appear in wire order, so the four-byte custom_mode comes first although it was never
  // set here. Unset fields are written as 0 and are not left out.
  EXPECT_EQ(heartbeat.toJSON(),
            "{ \"name\": \"HEARTBEAT\", \"id\": 0, \"timestamp\":0, \"msg\": {\"custom_mode\":0, "
            "\"type\":2, \"autopilot\":12, \"base_mode\":81, \"system_status\":4, "
            "\"mavlink_version\":3} },");

  MavLinkAttitudeQuaternion attitude;
  attitude.time_boot_ms = 250;
  attitude.q1 = 1;
  // JSON has no NaN, so the expected row holds null in its place.
  attitude.rollspeed = std::numeric_limits<float>::quiet_NaN();
  attitude.pitchspeed = 0.25f;
  attitude.yawspeed = -1.5e-05f;
  EXPECT_EQ(attitude.toJSON(),
            "{ \"name\": \"ATTITUDE_QUATERNION\", \"id\": 31, \"timestamp\":0, \"msg\": "
            "{\"time_boot_ms\":250, \"q1\":1, \"q2\":0, \"q3\":0, \"q4\":0, \"rollspeed\":null, "
            "\"pitchspeed\":0.25, \"yawspeed\":-1.5e-05, \"repr_offset_q\":[0, 0, 0, 0]} },");

  MavLinkNamedValueInt named;
  named.time_boot_ms = 40;
  named.value = -7;
  // Copies five letters without a terminator. The rest of the array is still zero from
  // construction, and that ends the text after "count".
  std::memcpy(named.name, "count", 5);
  EXPECT_EQ(named.toJSON(),
            "{ \"name\": \"NAMED_VALUE_INT\", \"id\": 252, \"timestamp\":0, \"msg\": "
            "{\"time_boot_ms\":40, \"value\":-7, \"name\":\"count\"} },");

  MavLinkManualControl manual;
  manual.z = 500;
  manual.buttons = 1;
  manual.target = 1;
  EXPECT_EQ(manual.toJSON(),
            "{ \"name\": \"MANUAL_CONTROL\", \"id\": 69, \"timestamp\":0, \"msg\": {\"x\":0, "
            "\"y\":0, \"z\":500, \"r\":0, \"buttons\":1, \"target\":1} },");
}

TEST(MessageJson, FloatText) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    const char* text;
  };
  // The expected texts carry at most six significant digits, as %g does: 1234567 becomes
  // 1.23457e+06. Plain notation holds from 0.0001 up to 100000 in these cases, and 1e-05 and 1e+06
  // switch to an exponent. NaN and both infinities become null, and negative zero keeps its sign.
  const Case cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {inf, "null"},
      {-inf, "null"},
      {16777216.0f, "1.67772e+07"},
      {1234567.0f, "1.23457e+06"},
      {-0.0f, "-0"},
      {0.0f, "0"},
      {0.25f, "0.25"},
      {0.1f, "0.1"},
      {1.5707964f, "1.5708"},
      {100000.0f, "100000"},
      {1000000.0f, "1e+06"},
      {0.0001f, "0.0001"},
      {0.00001f, "1e-05"},
      {-123.456f, "-123.456"},
      {std::numeric_limits<float>::denorm_min(), "1.4013e-45"},
      {std::numeric_limits<float>::max(), "3.40282e+38"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MavLinkMessageBase::floatText(c.value), c.text) << c.text;
  }
  const float values[] = {1, std::numeric_limits<float>::quiet_NaN(), 2};
  EXPECT_EQ(MavLinkMessageBase::floatArrayText(3, values), "1, null, 2");
  // A count of zero gives empty text without brackets, so whoever builds the row has to add them.
  EXPECT_EQ(MavLinkMessageBase::floatArrayText(0, values), "");
}

TEST(MessageJson, IntegerText) {
  MavLinkSysStatus status;
  status.battery_remaining = -1;
  EXPECT_THAT(status.toJSON(), EndsWith("\"battery_remaining\":-1} },"));

  MavLinkTimesync sync;
  sync.tc1 = -5;
  // The smallest int64_t has no positive counterpart, so code that negates the value before
  // printing its digits would overflow here.
  sync.ts1 = std::numeric_limits<int64_t>::min();
  EXPECT_THAT(sync.toJSON(), HasSubstr("{\"tc1\":-5, \"ts1\":-9223372036854775808}"));

  MavLinkSystemTime time;
  // Lies above the int64_t range, so the value has to be printed as unsigned.
  time.time_unix_usec = std::numeric_limits<uint64_t>::max();
  EXPECT_THAT(time.toJSON(), HasSubstr("\"time_unix_usec\":18446744073709551615,"));

  // Eight-bit elements must come out as numbers. Streamed as they are, uint8_t and int8_t would be
  // printed as characters.
  const uint8_t unsigned_bytes[] = {200, 0, 255};
  EXPECT_EQ(MavLinkMessageBase::integerArrayText(3, unsigned_bytes), "200, 0, 255");
  const int8_t signed_bytes[] = {-5, 127, -128};
  EXPECT_EQ(MavLinkMessageBase::integerArrayText(3, signed_bytes), "-5, 127, -128");
  const int16_t shorts[] = {-32768, 1};
  EXPECT_EQ(MavLinkMessageBase::integerArrayText(2, shorts), "-32768, 1");
  const uint16_t ushorts[] = {65535};
  EXPECT_EQ(MavLinkMessageBase::integerArrayText(1, ushorts), "65535");

  MavLinkScaledPressure pressure;  // int16 temperature
  pressure.temperature = -300;
  EXPECT_THAT(pressure.toJSON(), HasSubstr("\"temperature\":-300,"));
  MavLinkMemoryVect memory;
  // The same row holds a signed byte of -5 and an unsigned byte of 200, so mixing up the
  // signedness would show as 251 or -56.
  memory.value[0] = -5;
  memory.ver = 200;
  EXPECT_THAT(memory.toJSON(), HasSubstr("\"ver\":200, \"type\":0, \"value\":[-5, 0,"));
}

TEST(MessageJson, CharFields) {
  MavLinkParamValue value;
  EXPECT_THAT(value.toJSON(), HasSubstr("\"param_id\":\"\","));
  // Fills all 16 bytes and leaves no zero at the end, so the writer must stop at the array length.
  std::memcpy(value.param_id, "ABCDEFGHIJKLMNOP", 16);
  EXPECT_THAT(value.toJSON(), HasSubstr("\"param_id\":\"ABCDEFGHIJKLMNOP\","));

  MavLinkStatustext text;
  // The text is nine characters long and the tenth byte is the literal's own zero. In the row each
  // quote and the backslash gain a backslash in front.
  std::memcpy(text.text, "say \"hi\"\\", 10);
  EXPECT_THAT(text.toJSON(), HasSubstr("\"text\":\"say \\\"hi\\\"\\\\\", \"id\":0"));
  // Text ends at whichever comes first, a zero byte or the given length: the first call stops at
  // the zero after "ab", the second after two characters although "abc" goes on.
  EXPECT_EQ(MavLinkMessageBase::charArrayText(3, "ab\0cd"), "ab");
  EXPECT_EQ(MavLinkMessageBase::charArrayText(2, "abc"), "ab");
}

// What a char field holds, and the string a JSON reader gets back from its row.
TEST(MessageJson, CharFieldsReadBackFromTheRowAsTheyWere) {
  struct Case {
    std::string held;
    std::string read_back;
  };
  // Valid UTF-8 and control characters must survive the round trip unchanged. A byte that is not
  // part of valid UTF-8 is taken as the code point of the same number: 0xff becomes U+00FF, which
  // is c3 bf in UTF-8. The last two inputs, an encoded surrogate and an overlong form, look like
  // sequences but are not valid, so each of their bytes is converted separately.
  const Case cases[] = {
      {"say \"hi\" \\ / ok", "say \"hi\" \\ / ok"},
      {"line\nfeed\r\ttab", "line\nfeed\r\ttab"},
      {"\x01\x08\x0c\x1f\x7f", "\x01\x08\x0c\x1f\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x81", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x81"},
      // Bytes outside UTF-8 read back as the characters of their numbers.
      {"\xff", "\xc3\xbf"},
      {"cut \xc3", "cut \xc3\x83"},
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
      {"\xc0\xaf", "\xc3\x80\xc2\xaf"},
  };
  for (const Case& c : cases) {
    MavLinkStatustext text;
    // Copies only the held bytes; the zeros left in the array end the text. A new case therefore
    // has to fit the text field and contain no zero byte.
    std::memcpy(text.text, c.held.data(), c.held.size());
    const std::string row = text.toJSON();
    nlohmann::json json;
    ASSERT_NO_THROW(json = nlohmann::json::parse(row.substr(0, row.size() - 1))) << row;
    EXPECT_EQ(json["msg"]["text"], c.read_back) << row;
  }
  // A field filled to its length has no zero byte to end it.
  MavLinkParamValue value;
  // Sixteen quotes are the longest value the field can hold, and escaping doubles them to 32
  // characters in the row, so output space sized by the field length alone would not do.
  std::memcpy(value.param_id, "\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"", 16);
  const std::string row = value.toJSON();
  EXPECT_EQ(nlohmann::json::parse(row.substr(0, row.size() - 1))["msg"]["param_id"],
            std::string(16, '"'));
}

// Any bytes at all in the char fields of every class still make rows a strict reader takes.
TEST(MessageJson, RowsStayValidJsonWhateverTheCharFieldsHold) {
  // A fixed seed gives the same bytes on every run, so a failing row can be reproduced.
  std::mt19937 rng(44);
  for (const ClassInfo& info : allClasses()) {
    std::unique_ptr<MavLinkMessageBase> message = info.make();
    for (int round = 0; round < 20; ++round) {
      for (const FieldInfo& f : info.fields) {
        if (f.type == "char") {
          // The descriptor hands out a const pointer. Casting the const away is allowed because
          // the object made above is not const itself.
          auto* chars = static_cast<uint8_t*>(const_cast<void*>(f.address(*message)));
          // Covers the whole array, so zero bytes, stray quotes and broken UTF-8 can turn up at
          // any position, including the last.
          for (size_t i = 0; i < f.member_size; ++i) {
            chars[i] = static_cast<uint8_t>(rng());
          }
        }
      }
      const std::string row = message->toJSON();
      EXPECT_NO_THROW(nlohmann::json::parse(row.substr(0, row.size() - 1))) << info.name << row;
    }
  }
}

TEST(MessageJson, CredentialsAreNeverWritten) {
  MavLinkAuthKey auth;
  std::memcpy(auth.key, "secret-key", 10);
  // The key is held in the object, yet the row keeps the field with an empty string, so the set of
  // fields stays the same for readers.
  EXPECT_EQ(auth.toJSON(),
            "{ \"name\": \"AUTH_KEY\", \"id\": 7, \"timestamp\":0, \"msg\": {\"key\":\"\"} },");
  MavLinkChangeOperatorControl change;
  std::memcpy(change.passkey, "hunter2", 7);
  change.version = 1;
  EXPECT_THAT(change.toJSON(), HasSubstr("\"passkey\":\"\"} },"));
  // Not has no using declaration here; it is found through its argument, whose type lives in the
  // testing namespace.
  EXPECT_THAT(change.toJSON(), Not(HasSubstr("hunter2")));
}

TEST(MessageJson, PayloadTimestampIsTheRowTimestamp) {
  MavLinkFollowTarget follow;
  follow.timestamp = 5;
  // The class has a timestamp field of its own that hides the base member, so the base one is
  // reachable only through the cast. The two hold 5 and 9, and the row must show 5 in both places.
  static_cast<MavLinkMessageBase&>(follow).timestamp = 9;
  EXPECT_THAT(follow.toJSON(), StartsWith("{ \"name\": \"FOLLOW_TARGET\", \"id\": 144, "
                                          "\"timestamp\":5, \"msg\": {\"timestamp\":5, "));
  MavLinkLinkNodeStatus link;
  link.timestamp = 77;
  EXPECT_THAT(link.toJSON(), HasSubstr("\"timestamp\":77, \"msg\": {\"timestamp\":77, "));
  MavLinkHighLatency2 latency;
  // Too large for a signed 32-bit integer, so a signed conversion on the way to the row would
  // print a negative number.
  latency.timestamp = 4000000000u;
  EXPECT_THAT(latency.toJSON(), HasSubstr("\"timestamp\":4000000000, \"msg\": {\"timestamp\":"));

  // This class has no timestamp in its payload, so the assignment reaches the base member and the
  // row shows that value.
  MavLinkAttitude attitude;
  attitude.timestamp = 123;
  EXPECT_THAT(attitude.toJSON(), HasSubstr("\"timestamp\":123, \"msg\": {\"time_boot_ms\":0, "));
}

TEST(MessageJson, ExtensionFieldsCloseTheRow) {
  // Extension fields keep their defined order: result_param2 takes four bytes but still follows
  // the one-byte progress. Sorting them by size like base fields would swap the two.
  EXPECT_THAT(DadIzurAdumandAck().toJSON(),
              HasSubstr("{\"command\":0, \"result\":0, \"progress\":0, \"result_param2\":0, "
                        "\"target_system\":0, \"target_component\":0} },"));
  EXPECT_THAT(MavLinkRawImu().toJSON(), EndsWith("\"id\":0, \"temperature\":0} },"));
  EXPECT_THAT(MavLinkGpsRawInt().toJSON(),
              HasSubstr("\"satellites_visible\":0, \"alt_ellipsoid\":0, \"h_acc\":0, \"v_acc\":0, "
                        "\"vel_acc\":0, \"hdg_acc\":0, \"yaw\":0} },"));
}

// Every row is valid JSON once its trailing comma is dropped, holds each field once, in wire
// order, with the value the object holds.
TEST(MessageJson, EveryRowListsEveryFieldInWireOrder) {
  std::mt19937 rng(7);
  for (const ClassInfo& info : allClasses()) {
    SCOPED_TRACE(info.name);
    std::unique_ptr<MavLinkMessageBase> message = info.make();
    uint8_t payload[MavLinkMessage::kPayloadCapacity] = {};
    for (int i = 0; i < info.k_full_length; ++i) {
      payload[i] = static_cast<uint8_t>(rng());
    }
    message->unpack(payload);
    // Printable letters in char fields keep the row parseable.
    for (const FieldInfo& f : info.fields) {
      if (f.type == "char") {
        std::memset(const_cast<void*>(f.address(*message)), 'q', f.member_size);
      }
    }
    // Set through the base class, after unpack, so it does not touch a payload field that is also
    // called timestamp.
    message->timestamp = 31;
    const std::string row = message->toJSON();
    ASSERT_THAT(row, StartsWith("{ \"name\": \"" + info.name + "\", \"id\": "));
    ASSERT_THAT(row, EndsWith("} },"));
    // The ordered variant keeps the keys as they stand in the row. Plain nlohmann::json sorts them
    // by name, which would hide a wrong field order.
    const nlohmann::ordered_json json =
        nlohmann::ordered_json::parse(row.substr(0, row.size() - 1));
    EXPECT_EQ(json["id"], info.id);
    const nlohmann::ordered_json& msg = json["msg"];
    const std::vector<const FieldInfo*> order = wireOrder(info);
    // Has to stop the test on a mismatch, because the loop below indexes order by the position in
    // msg.
    ASSERT_EQ(msg.size(), order.size());
    size_t i = 0;
    for (auto it = msg.begin(); it != msg.end(); ++it, ++i) {
      const FieldInfo& f = *order[i];
      EXPECT_EQ(it.key(), f.name);
      const void* address = f.address(*message);
      if (f.type == "char") {
        const bool secret = info.name == "AUTH_KEY" || info.name == "CHANGE_OPERATOR_CONTROL";
        // Every byte was set to 'q', so the text runs to the full array length with no zero to cut
        // it short.
        EXPECT_EQ(it.value(), secret ? "" : std::string(f.member_size, 'q'));
      } else if (f.count > 0) {
        // For numeric arrays only the number of elements is compared, not their values.
        EXPECT_EQ(it.value().size(), static_cast<size_t>(f.count)) << f.name;
      } else if (f.type == "float") {
        float v;
        std::memcpy(&v, address, 4);
        // The row holds a rounded number, so it is compared with the parsed text and not with v:
        // 16777216 is written as 1.67772e+07 and reads back as 16777200. Random bytes can also
        // form a NaN or an infinity, hence the null branch.
        const std::string text = MavLinkMessageBase::floatText(v);
        if (text == "null") {
          EXPECT_TRUE(it.value().is_null()) << f.name;
        } else {
          EXPECT_EQ(it.value().get<double>(), std::stod(text)) << f.name;
        }
      } else if (f.type == "uint64_t") {
        // Kept apart from the other integers because values above the int64_t maximum would not
        // fit the common variable below.
        uint64_t v;
        std::memcpy(&v, address, 8);
        EXPECT_EQ(it.value().get<uint64_t>(), v) << f.name;
      } else {
        int64_t v = 0;
        if (f.type == "int8_t")
          v = *static_cast<const int8_t*>(address);
        if (f.type == "uint8_t")
          v = *static_cast<const uint8_t*>(address);
        if (f.type == "int16_t")
          v = *static_cast<const int16_t*>(address);
        if (f.type == "uint16_t")
          v = *static_cast<const uint16_t*>(address);
        if (f.type == "int32_t")
          v = *static_cast<const int32_t*>(address);
        if (f.type == "uint32_t")
          v = *static_cast<const uint32_t*>(address);
        if (f.type == "int64_t")
          v = *static_cast<const int64_t*>(address);
        EXPECT_EQ(it.value().get<int64_t>(), v) << f.name;
      }
    }
    // These three put their payload timestamp, random here, into the row's timestamp, so 31 is not
    // expected for them.
    const bool payload_timestamp = info.name == "FOLLOW_TARGET" || info.name == "HIGH_LATENCY2" ||
                                   info.name == "LINK_NODE_STATUS";
    if (!payload_timestamp) {
      EXPECT_EQ(json["timestamp"], 31);
    }
  }
}

TEST(MessageJson, LongArraysAreWrittenWhole) {
  const std::string encapsulated = MavLinkEncapsulatedData().toJSON();
  const size_t begin = encapsulated.find("\"data\":[");
  const std::string data = encapsulated.substr(begin);
  // The count runs from the start of the array to the end of the row. 253 values need 252
  // separators, and the comma that closes the row makes 253.
  EXPECT_EQ(std::count(data.begin(), data.end(), ','), 252 + 1);  // 252 separators, row comma
  const std::string ftp = MavLinkFileTransferProtocol().toJSON();
  const nlohmann::json json = nlohmann::json::parse(ftp.substr(0, ftp.size() - 1));
  EXPECT_EQ(json["msg"]["payload"].size(), 251u);
}

TEST(FormatString, FormatsTextOfAnyLength) {
  EXPECT_EQ(formatString("%d", 42), "42");
  EXPECT_EQ(formatString("Could not open the file %s, error=%d", "a.log", 2),
            "Could not open the file a.log, error=2");
  // With the two brackets the result is 10002 characters, which a small fixed buffer would cut
  // off.
  const std::string long_text(10000, 'z');
  EXPECT_EQ(formatString("<%s>", long_text.c_str()), "<" + long_text + ">");
  EXPECT_EQ(formatString("%s", ""), "");
}

}  // namespace
}  // namespace dadizuradu
