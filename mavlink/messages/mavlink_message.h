#ifndef MAVLINK_MESSAGES_MAVLINK_MESSAGE_H_
#define MAVLINK_MESSAGES_MAVLINK_MESSAGE_H_

#include <cstddef>
#include <cstdint>

namespace dadizuradu {

// One MAVLink frame (version 1 or 2), held and passed by value. The payload is a byte array at
// the start of payload64; a frame finalised by a connection also keeps its two checksum bytes
// right behind the payload.
struct MavLinkMessage {
  static constexpr int kPayloadCapacity = 33 * 8;
  static constexpr int kSignatureLength = 13;

  uint16_t checksum = 0;       // frame CRC (running CRC while a frame is parsed)
  uint8_t magic = 0;           // 0xFE version 1, 0xFD version 2
  uint8_t len = 0;             // payload length in bytes
  uint8_t incompat_flags = 0;  // version 2; bit 0: a signature block follows
  uint8_t compat_flags = 0;    // version 2; 0 in frames this library builds
  uint8_t seq = 0;
  uint8_t sysid = 0;
  uint8_t compid = 0;
  uint32_t msgid = 0;  // only the low 24 bits carry the message id
  uint64_t payload64[33] = {};
  uint8_t ck[2] = {};  // checksum bytes as read from the wire; unused by this library
  uint8_t signature[kSignatureLength] = {};
  uint8_t protocol_version = 0;  // 1 or 2 when received; 2 asks for version-2 framing

  uint8_t* payload() { return reinterpret_cast<uint8_t*>(payload64); }
  const uint8_t* payload() const { return reinterpret_cast<const uint8_t*>(payload64); }
};

// Start bytes and header sizes of the two frame versions.
constexpr uint8_t kMavLinkStx1 = 0xFE;
constexpr uint8_t kMavLinkStx2 = 0xFD;
constexpr uint8_t kMavLinkIflagSigned = 0x01;
// Largest wire frame: version-2 header, 255 payload bytes, checksum and signature.
constexpr size_t kMavLinkMaxFrameLength = 280;

// Completes a frame built by MavLinkMessageBase::encode without touching seq: start byte, flags,
// payload length and checksum, for version 2 when msg.protocol_version is 2, else version 1.
// Version 2 sends the message's full length minus trailing zero bytes (at least one byte stays
// when the message has any); version 1 sends the base part of a message with extension fields.
// A message missing from the message table (another dialect's) keeps its length (version 2
// less trailing zero bytes) and is checked without an extra CRC byte. Returns the total frame
// length (8 + len or 12 + len). Throws std::runtime_error "Message length %d doesn't match expected
// length%d\n" when a version-1 payload is shorter than the base length or longer than the full
// length, and "Message id %u cannot be sent in a version-1 frame\n" for an id above 255; the frame
// then has only its start byte and flags set.
int finalizeMavLinkFrame(MavLinkMessage& msg);

// The same steps with the version chosen by the caller (1 or 2; any other value means 1), for
// connections that pick the version themselves.
int finalizeMavLinkFrameForVersion(MavLinkMessage& msg, int version);

// Writes a finalised frame into buffer (at least kMavLinkMaxFrameLength bytes) in the wire layout
// chosen by msg.magic and returns the byte count. The stored checksum is written as it is.
size_t frameToBytes(uint8_t* buffer, const MavLinkMessage& msg);

}  // namespace dadizuradu

#endif  // MAVLINK_MESSAGES_MAVLINK_MESSAGE_H_
