#ifndef MAVLINK_MESSAGES_MESSAGE_TABLE_H_
#define MAVLINK_MESSAGES_MESSAGE_TABLE_H_

#include <cstddef>
#include <cstdint>

namespace dadizuradu {

// One row of the table of known message ids of the common set.
struct MessageEntry {
  uint32_t msgid;
  uint8_t crc_extra;
  uint8_t min_len;  // payload length of the base fields
  uint8_t max_len;  // payload length including the extension fields
  uint8_t flags;    // bit 0: has target_system, bit 1: has target_component
  uint8_t target_system_ofs;
  uint8_t target_component_ofs;
};

constexpr size_t kMessageTableSize = 215;

// Rows sorted by ascending msgid.
extern const MessageEntry kMessageTable[kMessageTableSize];

// The row of a message id, or nullptr when the id is not in the table. Any thread.
const MessageEntry* findMessageEntry(uint32_t msgid);

// The library's telemetry message: no row, length 48 and CRC_EXTRA 0 on the wire.
constexpr uint32_t kTelemetryMessageId = 204;
constexpr uint8_t kTelemetryMessageLength = 48;

}  // namespace dadizuradu

#endif  // MAVLINK_MESSAGES_MESSAGE_TABLE_H_
