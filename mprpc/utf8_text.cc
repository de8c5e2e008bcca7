#include "mprpc/utf8_text.h"

namespace rpc::internal {
namespace {

constexpr char kReplacement[] = "\xef\xbf\xbd";  // U+FFFD

bool is_continuation(unsigned char byte) {
  return (byte & 0xc0) == 0x80;
}

// Length of the well-formed sequence at the start of `text`, or 0 when there is none.
std::size_t sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  // Bounds of the second byte exclude overlong forms, surrogates and values above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : 0x80;
    high = lead == 0xed ? 0x9f : 0xbf;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(byte(i))) {
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = sequence_length(text);
    if (length == 0) {
      out += kReplacement;
      text.remove_prefix(1);
    } else {
      out.append(text.data(), length);
      text.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace rpc::internal

namespace rpc {

std::string quotable_name(std::string_view name) {
  // The first kMaxQuotedNameBytes bytes give at least that many once made valid (a replaced
  // byte grows to three), so nothing beyond them can show.
  std::string shown = internal::to_valid_utf8(name.substr(0, kMaxQuotedNameBytes));
  if (name.size() <= kMaxQuotedNameBytes && shown.size() <= kMaxQuotedNameBytes) {
    return shown;
  }
  std::size_t cut = kMaxQuotedNameBytes;
  while (internal::is_continuation(static_cast<unsigned char>(shown[cut]))) {
    --cut;
  }
  shown.resize(cut);
  return shown + "...";
}

}  // namespace rpc
