#ifndef MAVLINK_MESSAGES_MAVLINK_TELEMETRY_H_
#define MAVLINK_MESSAGES_MAVLINK_TELEMETRY_H_

#include <cstdint>
#include <string>

#include "mavlink/messages/mavlink_message_base.h"
#include "mavlink/messages/message_table.h"

namespace dadizuradu {

// The library's own link-health message (id 204, 48-byte payload of twelve 32-bit counters).
// It has no row in the message table (CRC_EXTRA 0) and the factory never builds it.
class MavLinkTelemetry : public MavLinkMessageBase {
 public:
  static constexpr uint32_t kMessageId = kTelemetryMessageId;
  static constexpr int kFullLength = kTelemetryMessageLength;

  MavLinkTelemetry() { msgid = kMessageId; }

  // "MavLinkTelemetry" : { "messages_sent":...,"udpate_time":...} on one line.
  std::string toJSON() const override;
  int pack(uint8_t* buffer) const override;
  // Always reads 48 bytes: a trimmed version-2 payload must be zero-extended first.
  int unpack(const uint8_t* buffer) override;

  uint32_t messages_sent = 0;         // frames written to the port
  uint32_t messages_received = 0;     // frames accepted and queued by the reader
  uint32_t messages_handled = 0;      // messages passed to the subscribers
  uint32_t crc_errors = 0;            // frames the parser rejected
  uint32_t handler_microseconds = 0;  // time spent in the subscribers' handlers
  uint32_t render_time = 0;           // report period of the PX4 connector, microseconds
  int32_t wifi_rssi = 0;              // link signal strength; 0 in this system
  uint32_t update_rate = 0;           // connector updates in the report interval
  uint32_t actuation_delay = 0;       // mean sensor-send to actuator-controls time, microseconds
  uint32_t sensor_rate = 0;           // sensor sends in the report interval
  uint32_t lock_step_resets = 0;      // lock-step resets, never cleared between reports
  uint32_t update_time = 0;           // mean time of one sensor send, microseconds
};

}  // namespace dadizuradu

#endif  // MAVLINK_MESSAGES_MAVLINK_TELEMETRY_H_
