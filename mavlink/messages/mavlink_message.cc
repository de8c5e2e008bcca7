#include "mavlink/messages/mavlink_message.h"

#include <cstring>
#include <stdexcept>

#include "mavlink/format_string.h"
#include "mavlink/impl/mavlink_crc.h"
#include "mavlink/messages/message_table.h"

namespace dadizuradu {
namespace {

struct ExpectedLayout {
  uint8_t min_len;
  uint8_t max_len;
  uint8_t crc_extra;
  bool known;
};

ExpectedLayout expectedLayout(uint32_t msgid) {
  if (const MessageEntry* entry = findMessageEntry(msgid)) {
    return {entry->min_len, entry->max_len, entry->crc_extra, true};
  }
  if (msgid == kTelemetryMessageId) {
    return {kTelemetryMessageLength, kTelemetryMessageLength, 0, true};
  }
  // Another dialect's message: its layout is unknown here, so the frame keeps the length it
  // has (a bridge forwards it as it arrived); its checksum uses no extra byte, as on receipt.
  return {0, 0, 0, false};
}

// Version 2 drops trailing zero bytes but keeps at least one.
uint8_t trimmedLength(const uint8_t* payload, uint8_t len) {
  while (len > 1 && payload[len - 1] == 0) {
    --len;
  }
  return len;
}

}  // namespace

int finalizeMavLinkFrameForVersion(MavLinkMessage& msg, int version) {
  const bool v2 = version == 2;
  msg.magic = v2 ? kMavLinkStx2 : kMavLinkStx1;
  msg.incompat_flags = 0;
  msg.compat_flags = 0;

  const uint32_t msgid = msg.msgid & 0xFFFFFF;
  const ExpectedLayout layout = expectedLayout(msgid);
  // A version-1 frame has one byte for the id; a larger id would arrive as another message.
  if (!v2 && msgid > 0xFF) {
    throw std::runtime_error(
        formatString("Message id %u cannot be sent in a version-1 frame\n", msgid));
  }
  if (!layout.known) {
    if (v2) {
      msg.len = trimmedLength(msg.payload(), msg.len);
    }
  } else if (v2) {
    // The full length, so extension fields reach the peer unless they are zero.
    msg.len = trimmedLength(msg.payload(), layout.max_len);
  } else {
    // Version 1 carries only the base fields of a message with extensions.
    if (msg.len < layout.min_len || msg.len > layout.max_len) {
      throw std::runtime_error(formatString("Message length %d doesn't match expected length%d\n",
                                            static_cast<int>(msg.len),
                                            static_cast<int>(layout.min_len)));
    }
    msg.len = layout.min_len;
  }

  uint16_t crc = kCrcInit;
  if (v2) {
    const uint8_t header[9] = {msg.len,
                               msg.incompat_flags,
                               msg.compat_flags,
                               msg.seq,
                               msg.sysid,
                               msg.compid,
                               static_cast<uint8_t>(msgid & 0xFF),
                               static_cast<uint8_t>((msgid >> 8) & 0xFF),
                               static_cast<uint8_t>((msgid >> 16) & 0xFF)};
    crcAccumulate(crc, header, sizeof(header));
  } else {
    const uint8_t header[5] = {msg.len, msg.seq, msg.sysid, msg.compid,
                               static_cast<uint8_t>(msgid & 0xFF)};
    crcAccumulate(crc, header, sizeof(header));
  }
  crcAccumulate(crc, msg.payload(), msg.len);
  crcAccumulateByte(layout.crc_extra, crc);
  msg.checksum = crc;
  return (v2 ? 12 : 8) + msg.len;
}

int finalizeMavLinkFrame(MavLinkMessage& msg) {
  return finalizeMavLinkFrameForVersion(msg, msg.protocol_version == 2 ? 2 : 1);
}

size_t frameToBytes(uint8_t* buffer, const MavLinkMessage& msg) {
  const uint8_t* payload = msg.payload();
  size_t n = 0;
  if (msg.magic == kMavLinkStx1) {
    buffer[n++] = msg.magic;
    buffer[n++] = msg.len;
    buffer[n++] = msg.seq;
    buffer[n++] = msg.sysid;
    buffer[n++] = msg.compid;
    buffer[n++] = static_cast<uint8_t>(msg.msgid & 0xFF);
    std::memcpy(buffer + n, payload, msg.len);
    n += msg.len;
    buffer[n++] = static_cast<uint8_t>(msg.checksum & 0xFF);
    buffer[n++] = static_cast<uint8_t>(msg.checksum >> 8);
    return n;
  }
  const uint8_t len = trimmedLength(payload, msg.len);
  buffer[n++] = msg.magic;
  buffer[n++] = len;
  buffer[n++] = msg.incompat_flags;
  buffer[n++] = msg.compat_flags;
  buffer[n++] = msg.seq;
  buffer[n++] = msg.sysid;
  buffer[n++] = msg.compid;
  buffer[n++] = static_cast<uint8_t>(msg.msgid & 0xFF);
  buffer[n++] = static_cast<uint8_t>((msg.msgid >> 8) & 0xFF);
  buffer[n++] = static_cast<uint8_t>((msg.msgid >> 16) & 0xFF);
  std::memcpy(buffer + n, payload, len);
  n += len;
  buffer[n++] = static_cast<uint8_t>(msg.checksum & 0xFF);
  buffer[n++] = static_cast<uint8_t>(msg.checksum >> 8);
  if (msg.incompat_flags & kMavLinkIflagSigned) {
    std::memcpy(buffer + n, msg.signature, MavLinkMessage::kSignatureLength);
    n += MavLinkMessage::kSignatureLength;
  }
  return n;
}

}  // namespace dadizuradu
