/*
 * Moves typed messages in and out of frames and turns field values into JSON text. encode and
 * decode copy the header fields themselves and leave the payload to the derived class's pack and
 * unpack; start byte, trimming and checksum come later, from finalizeMavLinkFrame. The text
 * helpers keep no state and build on each other: charArrayJson takes its length from charArrayText
 * and then checks each high byte for a complete UTF-8 sequence.
 */
#include "mavlink/messages/mavlink_message_base.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace dadizuradu {
namespace {

template <typename T>
std::string joinIntegers(int count, const T* values) {
  // A count of zero leaves this empty; {1, 255} gives "1, 255".
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      text += ", ";
    }
    text += std::to_string(static_cast<int>(values[i]));
  }
  return text;
}

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when none starts there.
size_t utf8SequenceLength(const std::string& text, size_t i) {
  // Past the end this yields 0, which is no continuation byte, so a sequence cut off by the end of
  // the text fails without separate length checks.
  const auto byte = [&](size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
  };
  const auto continuation = [&](size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(k) >= low && byte(k) <= high;
  };
  const unsigned lead = byte(i);
  // Leads C0 and C1 could only begin overlong forms and 80 to BF are continuation bytes, so they
  // fall through to 0. C3 A9 gives 2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    return continuation(i + 1) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // No overlong forms (F0 80..8F) and nothing above U+10FFFF (F4 90..).
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
  }
  return 0;
}

void appendUnicodeEscape(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[value >> 4];
  out += kHex[value & 0xF];
}

}  // namespace

int MavLinkMessageBase::encode(MavLinkMessage& msg) const {
  // The top byte already in msg survives: 0xAB000000 with id 204 becomes 0xAB0000CC.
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
  // The search is bounded by length, so a field filled to its last byte needs no terminator.
  const void* zero = std::memchr(chars, 0, static_cast<size_t>(length));
  const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - chars)
                        : static_cast<size_t>(length);
  return std::string(chars, n);
}

std::string MavLinkMessageBase::charArrayJson(int length, const char* chars) {
  const std::string text = charArrayText(length, chars);
  std::string out;
  out.reserve(text.size());
  // The step is left to the body because a UTF-8 sequence advances by its own length.
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (const size_t n = utf8SequenceLength(text, i)) {
        out.append(text, i, n);
        i += n;
        continue;
      }
      appendUnicodeEscape(out, c);  // a stray byte: the character of the same number
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      appendUnicodeEscape(out, c);
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

std::string MavLinkMessageBase::floatText(float value) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) {
    return "null";
  }
  // The text of printf "%g" in the classic locale, whatever locale the process has set.
  char buffer[32];
  // Six significant digits keep the longest results, such as -1.17549e-38, well inside the buffer.
  // to_chars writes no terminator, so the string is cut at result.ptr.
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
