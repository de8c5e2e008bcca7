#ifndef MAVLINK_MESSAGES_MAVLINK_MESSAGE_BASE_H_
#define MAVLINK_MESSAGES_MAVLINK_MESSAGE_BASE_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "mavlink/messages/mavlink_message.h"

namespace dadizuradu {

// Payload fields are stored little-endian; the helpers copy host values unchanged.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MAVLink payloads are little-endian");

// A typed MAVLink message: its fields as members, packed into and unpacked from the payload of a
// MavLinkMessage, and rendered as one JSON row. Plain copyable values with no lock; use one
// object from one thread at a time.
class MavLinkMessageBase {
 public:
  uint32_t msgid = 0;  // only the low 24 bits are used
  uint8_t sysid = 0;
  uint8_t compid = 0;
  uint64_t timestamp = 0;        // set by the JSON message log, never by the classes
  uint8_t protocol_version = 0;  // 2 asks for a version-2 frame when sent

  // The message as one JSON row ending in a comma, without a line end.
  virtual std::string toJSON() const = 0;
  virtual ~MavLinkMessageBase() = default;
  // Writes every field (extension fields included) at its wire offset; buffer holds at least
  // the message's full length. Returns the full length.
  virtual int pack(uint8_t* buffer) const = 0;
  // Reads every field over the full length, whatever the frame carried; bytes not carried must
  // be zero (the frame parser zero-fills them). Returns the full length.
  virtual int unpack(const uint8_t* buffer) = 0;

  // Writes msgid (low 24 bits), sysid, compid and protocol_version into msg and packs the
  // payload; msg.len becomes the packed length, which is returned. Nothing else is set.
  int encode(MavLinkMessage& msg) const;
  // Takes msgid and protocol_version from msg and unpacks its payload; sysid, compid and
  // timestamp keep their values. Returns the unpack result.
  int decode(const MavLinkMessage& msg);

  // A new object of the class for msg's id (below 255), decoded from msg, or nullptr for an id
  // without a class. sysid, compid and timestamp of the result are zero.
  static std::unique_ptr<MavLinkMessageBase> createFromFrame(const MavLinkMessage& msg);

  // Text of a char field: up to the first zero byte, or all length bytes.
  static std::string charArrayText(int length, const char* chars);
  // The same text as the inside of a JSON string: quotes, backslashes and control bytes
  // escaped, well-formed UTF-8 kept, and each byte outside it written as the character of the
  // same number (\u0080 to \u00ff), so every row is valid JSON whatever a field holds.
  static std::string charArrayJson(int length, const char* chars);
  // printf "%g" of the value widened to double; "null" for NaN and infinities.
  static std::string floatText(float value);
  // Element texts joined by ", ", without brackets.
  static std::string floatArrayText(int count, const float* values);
  static std::string integerArrayText(int count, const int8_t* values);
  static std::string integerArrayText(int count, const uint8_t* values);
  static std::string integerArrayText(int count, const int16_t* values);
  static std::string integerArrayText(int count, const uint16_t* values);

 protected:
  MavLinkMessageBase() = default;
  MavLinkMessageBase(const MavLinkMessageBase&) = default;
  MavLinkMessageBase& operator=(const MavLinkMessageBase&) = default;

  // Unaligned little-endian field access at a byte offset of the payload.
  template <typename T>
  static void packField(uint8_t* buffer, T value, int offset) {
    std::memcpy(buffer + offset, &value, sizeof(T));
  }
  template <typename T>
  static void unpackField(const uint8_t* buffer, T* value, int offset) {
    std::memcpy(value, buffer + offset, sizeof(T));
  }
  // Arrays are copied whole; a null source writes zeros.
  template <typename T>
  static void packArray(uint8_t count, uint8_t* buffer, const T* source, uint8_t offset) {
    if (source == nullptr) {
      std::memset(buffer + offset, 0, count * sizeof(T));
    } else {
      std::memcpy(buffer + offset, source, count * sizeof(T));
    }
  }
  template <typename T>
  static void unpackArray(int count, const uint8_t* buffer, T* destination, int offset) {
    std::memcpy(destination, buffer + offset, count * sizeof(T));
  }
};

}  // namespace dadizuradu

#endif  // MAVLINK_MESSAGES_MAVLINK_MESSAGE_BASE_H_
