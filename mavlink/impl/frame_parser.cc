/*
 * Builds MAVLink frames from a stream one byte at a time. The state names the part that has
 * already arrived, and its case handles the byte that follows. Header and payload bytes are folded
 * into a running CRC as they come, then the message's own extra byte, and the result is compared
 * with the two checksum bytes received. A signed frame then reads its signature before it is
 * delivered. Everything between calls lives in the status and the frame under construction, so a
 * frame may be split anywhere.
 */
#include "mavlink/impl/frame_parser.h"

#include <cstring>

#include "mavlink/impl/mavlink_crc.h"
#include "mavlink/messages/message_table.h"

namespace dadizuradu {
uint8_t parseFrameByte(FrameParseStatus& status, MavLinkMessage& frame, uint8_t c,
                       MavLinkMessage& finished) noexcept {
  using State = FrameParseState;
  switch (status.parse_state) {
    case State::UNINIT:
    case State::IDLE:
      // The start byte picks the version and restarts the CRC, but is not itself part of the CRC.
      if (c == kMavLinkStx2 || c == kMavLinkStx1) {
        frame.magic = c;
        frame.len = 0;
        status.in_version1 = c == kMavLinkStx1;
        status.crc = kCrcInit;
        status.parse_state = State::GOT_STX;
      }
      return kFrameIncomplete;

    case State::GOT_STX:
      frame.len = c;
      status.packet_idx = 0;
      status.crc = crcFoldByte(status.crc, c);
      // Version 1 has no flag bytes. Jumping to GOT_COMPAT_FLAGS makes the next byte the sequence
      // number.
      if (status.in_version1) {
        frame.incompat_flags = 0;
        frame.compat_flags = 0;
        status.parse_state = State::GOT_COMPAT_FLAGS;
      } else {
        status.parse_state = State::GOT_LENGTH;
      }
      return kFrameIncomplete;

    case State::GOT_LENGTH:
      frame.incompat_flags = c;
      if ((c & ~kMavLinkIflagSigned) != 0) {
        // A flag this parser does not understand: the frame cannot be read safely.
        status.parse_state = State::IDLE;
        return kFrameIncomplete;
      }
      status.crc = crcFoldByte(status.crc, c);
      status.parse_state = State::GOT_INCOMPAT_FLAGS;
      return kFrameIncomplete;

    case State::GOT_INCOMPAT_FLAGS:
      frame.compat_flags = c;
      status.crc = crcFoldByte(status.crc, c);
      status.parse_state = State::GOT_COMPAT_FLAGS;
      return kFrameIncomplete;

    case State::GOT_COMPAT_FLAGS:
      frame.seq = c;
      status.crc = crcFoldByte(status.crc, c);
      status.parse_state = State::GOT_SEQ;
      return kFrameIncomplete;

    case State::GOT_SEQ:
      frame.sysid = c;
      status.crc = crcFoldByte(status.crc, c);
      status.parse_state = State::GOT_SYSID;
      return kFrameIncomplete;

    case State::GOT_SYSID:
      frame.compid = c;
      status.crc = crcFoldByte(status.crc, c);
      status.parse_state = State::GOT_COMPID;
      return kFrameIncomplete;

    case State::GOT_COMPID:
      // The id arrives low byte first. This mask also clears the two middle bytes, so a version 1
      // id keeps nothing of an earlier frame. In version 2 the bytes 0x2C, 0x01, 0x00 give 0x12C,
      // which is 300.
      frame.msgid = (frame.msgid & 0xFF000000u) | c;
      status.crc = crcFoldByte(status.crc, c);
      if (status.in_version1) {
        status.parse_state = frame.len > 0 ? State::GOT_MSGID3 : State::GOT_PAYLOAD;
      } else {
        status.parse_state = State::GOT_MSGID1;
      }
      return kFrameIncomplete;

    case State::GOT_MSGID1:
      frame.msgid = (frame.msgid & 0xFFFF00FFu) | (static_cast<uint32_t>(c) << 8);
      status.crc = crcFoldByte(status.crc, c);
      status.parse_state = State::GOT_MSGID2;
      return kFrameIncomplete;

    case State::GOT_MSGID2:
      frame.msgid = (frame.msgid & 0xFF00FFFFu) | (static_cast<uint32_t>(c) << 16);
      status.crc = crcFoldByte(status.crc, c);
      // An empty payload skips GOT_MSGID3, which would otherwise store the first checksum byte as
      // payload.
      status.parse_state = frame.len > 0 ? State::GOT_MSGID3 : State::GOT_PAYLOAD;
      return kFrameIncomplete;

    case State::GOT_MSGID3:
      frame.payload()[status.packet_idx++] = c;
      status.crc = crcFoldByte(status.crc, c);
      if (status.packet_idx == frame.len) {
        status.parse_state = State::GOT_PAYLOAD;
      }
      return kFrameIncomplete;

    case State::GOT_PAYLOAD: {
      // An id missing from the table folds in 0, so an intact frame of that id passes only if its
      // sender used 0 too.
      const MessageEntry* entry = findMessageEntry(frame.msgid & 0xFFFFFF);
      status.crc = crcFoldByte(status.crc, entry ? entry->crc_extra : 0);
      frame.checksum = static_cast<uint16_t>(status.crc);
      status.ck[0] = c;
      // Version 2 drops trailing zero bytes; restore them so every field reads as sent.
      if (entry && status.packet_idx < entry->max_len) {
        // With 20 bytes received and a max_len of 28, offsets 20 to 27 are cleared. The CRC is
        // already complete and frame.len stays 20.
        std::memset(frame.payload() + status.packet_idx, 0, entry->max_len - status.packet_idx);
      }
      // A wrong first byte still waits for the second, so the parser stays in step with the frame.
      // The low byte comes first: 0xA1B2 arrives as 0xB2, 0xA1.
      status.parse_state = c == (frame.checksum & 0xFF) ? State::GOT_CRC1 : State::GOT_BAD_CRC1;
      return kFrameIncomplete;
    }

    case State::GOT_CRC1:
    case State::GOT_BAD_CRC1: {
      const bool good = status.parse_state == State::GOT_CRC1 && c == (frame.checksum >> 8);
      status.ck[1] = c;
      // A failed checksum is reported now, yet the signature is still read, so that its bytes are
      // not searched for a start byte.
      if (frame.incompat_flags & kMavLinkIflagSigned) {
        status.checksum_good = good;
        status.signature_wait = MavLinkMessage::kSignatureLength;
        status.parse_state = State::SIGNATURE_WAIT;
        return good ? kFrameIncomplete : kFrameBadChecksum;
      }
      status.parse_state = State::IDLE;
      // Copied even when the checksum failed, so callers may use it only on kFrameGood.
      finished = frame;
      return good ? kFrameGood : kFrameBadChecksum;
    }

    case State::SIGNATURE_WAIT:
      // signature_wait counts down from the full length, so the index runs up from 0.
      frame.signature[MavLinkMessage::kSignatureLength - status.signature_wait] = c;
      if (--status.signature_wait > 0) {
        return kFrameIncomplete;
      }
      status.parse_state = State::IDLE;
      // This failure was already reported at the checksum, and reporting it again would count it
      // twice.
      if (!status.checksum_good) {
        return kFrameIncomplete;
      }
      finished = frame;
      return kFrameGood;
  }
  // An out-of-range state (never set by this parser) starts over.
  status.parse_state = State::IDLE;
  return kFrameIncomplete;
}

}  // namespace dadizuradu
