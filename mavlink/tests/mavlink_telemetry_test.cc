/*
 * Checks the 48-byte payload of MavLinkTelemetry, its JSON text and what the message factory makes
 * of it. The tests pack a fresh object, send chosen values through pack and unpack with one shared
 * buffer, and encode a frame for the factory. No link or vehicle takes part, so a failure points
 * at the message code itself.
 */
#include "mavlink/messages/mavlink_telemetry.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "mavlink/messages/mavlink_message.h"

namespace dadizuradu {
namespace {

TEST(MavLinkTelemetry, FreshObjectPacksToZeros) {
  MavLinkTelemetry telemetry;
  EXPECT_EQ(telemetry.msgid, 204u);
  uint8_t buffer[MavLinkMessage::kPayloadCapacity];
  // The nonzero fill makes the later zeros prove that pack() wrote them, and leaves a marker
  // behind the payload.
  std::memset(buffer, 0x5A, sizeof(buffer));
  ASSERT_EQ(telemetry.pack(buffer), 48);
  EXPECT_TRUE(std::all_of(buffer, buffer + 48, [](uint8_t b) {
    return b == 0;
  }));
  // Byte 48 is the first one past the payload, so its surviving fill shows that pack() stops where
  // its return value says.
  EXPECT_EQ(buffer[48], 0x5A);
  EXPECT_EQ(telemetry.toJSON(),
            "\"MavLinkTelemetry\" : { \"messages_sent\":0,\"messages_received\":0,"
            "\"messages_handled\":0,\"crc_errors\":0,\"handler_microseconds\":0,"
            "\"render_time\":0,\"wifi_rssi\":0,\"update_rate\":0,\"actuation_delay\":0,"
            "\"sensor_rate\":0,\"lock_step_resets\":0,\"udpate_time\":0}");
}

TEST(MavLinkTelemetry, CountersSurvivePackAndUnpackAtTheirOffsets) {
  MavLinkTelemetry telemetry;
  telemetry.messages_sent = 120;
  telemetry.messages_received = 250;
  telemetry.messages_handled = 250;
  telemetry.handler_microseconds = 3100;
  telemetry.render_time = 1000000;
  telemetry.wifi_rssi = -40;
  telemetry.update_rate = 250;
  telemetry.actuation_delay = 1800;
  telemetry.sensor_rate = 250;
  // The largest uint32_t would print as -1 if it were treated as signed on the way to the JSON.
  telemetry.lock_step_resets = 4294967295u;
  telemetry.update_time = 95;
  uint8_t buffer[MavLinkMessage::kPayloadCapacity] = {};
  ASSERT_EQ(telemetry.pack(buffer), 48);
  // Raw reads pin the offsets, because a pack and unpack that swapped the same two fields would
  // still round-trip. With 4-byte fields, the seventh starts at 24 and the twelfth at 44.
  int32_t rssi;
  std::memcpy(&rssi, buffer + 24, 4);
  EXPECT_EQ(rssi, -40);
  uint32_t update_time;
  std::memcpy(&update_time, buffer + 44, 4);
  EXPECT_EQ(update_time, 95u);

  MavLinkTelemetry back;
  ASSERT_EQ(back.unpack(buffer), 48);
  EXPECT_EQ(back.wifi_rssi, -40);
  EXPECT_EQ(back.lock_step_resets, 4294967295u);
  EXPECT_EQ(back.messages_sent, 120u);
  EXPECT_EQ(back.toJSON(),
            "\"MavLinkTelemetry\" : { \"messages_sent\":120,\"messages_received\":250,"
            "\"messages_handled\":250,\"crc_errors\":0,\"handler_microseconds\":3100,"
            "\"render_time\":1000000,\"wifi_rssi\":-40,\"update_rate\":250,"
            "\"actuation_delay\":1800,\"sensor_rate\":250,\"lock_step_resets\":4294967295,"
            "\"udpate_time\":95}");
}

TEST(MavLinkTelemetry, FactoryDoesNotBuildIt) {
  MavLinkTelemetry telemetry;
  MavLinkMessage frame;
  telemetry.encode(frame);
  EXPECT_EQ(frame.len, 48);
  EXPECT_EQ(MavLinkMessageBase::createFromFrame(frame), nullptr);
}

}  // namespace
}  // namespace dadizuradu
