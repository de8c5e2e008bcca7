#ifndef MAVLINK_IMPL_FRAME_PARSER_H_
#define MAVLINK_IMPL_FRAME_PARSER_H_

#include <cstdint>

#include "mavlink/messages/mavlink_message.h"

namespace dadizuradu {

// States of the frame parser, in the order of a frame's bytes.
enum class FrameParseState : uint8_t {
  UNINIT = 0,
  IDLE = 1,
  GOT_STX = 2,
  GOT_LENGTH = 3,
  GOT_INCOMPAT_FLAGS = 4,
  GOT_COMPAT_FLAGS = 5,
  GOT_SEQ = 6,
  GOT_SYSID = 7,
  GOT_COMPID = 8,
  GOT_MSGID1 = 9,
  GOT_MSGID2 = 10,
  GOT_MSGID3 = 11,
  GOT_PAYLOAD = 12,
  GOT_CRC1 = 13,
  GOT_BAD_CRC1 = 14,
  SIGNATURE_WAIT = 15,
};

// Per-byte outcomes of parseFrameByte.
constexpr uint8_t kFrameIncomplete = 0;   // nothing finished with this byte
constexpr uint8_t kFrameGood = 1;         // the finished frame holds a frame with a good checksum
constexpr uint8_t kFrameBadChecksum = 2;  // a frame's checksum failed; nothing is delivered

// Parser state of one byte stream (one per connection, used by its reader thread only).
struct FrameParseStatus {
  FrameParseState parse_state = FrameParseState::UNINIT;
  uint8_t packet_idx = 0;      // payload bytes received so far
  bool in_version1 = false;    // the current or last frame started with 0xFE
  uint8_t signature_wait = 0;  // signature bytes still to read
  bool checksum_good = false;  // verdict of the frame whose signature is being read
  uint8_t ck[2] = {};          // checksum bytes as received
  uint32_t crc = 0;            // running CRC of the current frame (16 bits)
};

// Feeds one received byte to the parser. frame is the frame under construction and must live as
// long as the stream; its checksum is set once the CRC_EXTRA byte is folded in; on kFrameGood it
// has been copied into finished, with a short version-2 payload zero-filled up to the message's
// full length and the signature block of a signed frame. Signatures are carried, not verified.
// Never allocates and never throws; bytes between frames are skipped.
uint8_t parseFrameByte(FrameParseStatus& status, MavLinkMessage& frame, uint8_t c,
                       MavLinkMessage& finished) noexcept;

}  // namespace dadizuradu

#endif  // MAVLINK_IMPL_FRAME_PARSER_H_
