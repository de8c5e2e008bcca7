#include "mavlink/messages/mavlink_message_base.h"

#include <charconv>
#include <cmath>
#include <string>

namespace dadizuradu {
namespace {

template <typename T>
std::string joinIntegers(int count, const T* values) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      text += ", ";
    }
    text += std::to_string(static_cast<int>(values[i]));
  }
  return text;
}

}  // namespace

int MavLinkMessageBase::encode(MavLinkMessage& msg) const {
  msg.msgid = (msg.msgid & 0xFF000000u) | (msgid & 0xFFFFFFu);
  msg.sysid = sysid;
  msg.compid = compid;
  msg.protocol_version = protocol_version;
  const int len = pack(msg.payload());
  msg.len = static_cast<uint8_t>(len);
  return len;
}

int MavLinkMessageBase::decode(const MavLinkMessage& msg) {
  msgid = msg.msgid & 0xFFFFFFu;
  protocol_version = msg.protocol_version;
  return unpack(msg.payload());
}

std::string MavLinkMessageBase::charArrayText(int length, const char* chars) {
  const void* zero = std::memchr(chars, 0, static_cast<size_t>(length));
  const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - chars)
                        : static_cast<size_t>(length);
  return std::string(chars, n);
}

std::string MavLinkMessageBase::floatText(float value) {
  if (!std::isfinite(value)) {
    return "null";
  }
  // The text of printf "%g" in the classic locale, whatever locale the process has set.
  char buffer[32];
  const std::to_chars_result result = std::to_chars(
      buffer, buffer + sizeof(buffer), static_cast<double>(value), std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

std::string MavLinkMessageBase::floatArrayText(int count, const float* values) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      text += ", ";
    }
    text += floatText(values[i]);
  }
  return text;
}

std::string MavLinkMessageBase::integerArrayText(int count, const int8_t* values) {
  return joinIntegers(count, values);
}

std::string MavLinkMessageBase::integerArrayText(int count, const uint8_t* values) {
  return joinIntegers(count, values);
}

std::string MavLinkMessageBase::integerArrayText(int count, const int16_t* values) {
  return joinIntegers(count, values);
}

std::string MavLinkMessageBase::integerArrayText(int count, const uint16_t* values) {
  return joinIntegers(count, values);
}

}  // namespace dadizuradu
