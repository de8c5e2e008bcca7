#include "mprpc/message_scanner.h"

#include <stdexcept>
#include <string>

namespace rpc::internal {
namespace {

std::uint64_t read_big_endian(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

// The shape of one value's header: its own length, the payload bytes that follow it and the
// number of values it contains (an array's items, a map's keys and values).
struct header {
  std::size_t length = 1;
  std::size_t count_bytes = 0;  // bytes of a big-endian size field right after the type byte
  std::size_t fixed_payload = 0;
  bool sized_payload = false;  // the size field counts payload bytes
  bool sized_items = false;    // the size field counts items
  bool map = false;
  bool valid = true;
};

header classify(std::uint8_t type) {
  header h;
  if (type <= 0x7f || type >= 0xe0 || type == 0xc0 || type == 0xc2 || type == 0xc3) {
    return h;  // fixint, nil, bool
  }
  if (type >= 0x80 && type <= 0x9f) {
    return h;  // fixmap, fixarray: their count is in the type byte
  }
  if (type >= 0xa0 && type <= 0xbf) {
    h.fixed_payload = type & 0x1f;  // fixstr
    return h;
  }
  switch (type) {
    case 0xc4:
    case 0xc5:
    case 0xc6:  // bin 8/16/32
      h.count_bytes = std::size_t{1} << (type - 0xc4);
      h.sized_payload = true;
      break;
    case 0xc7:
    case 0xc8:
    case 0xc9:  // ext 8/16/32: size, then the type byte
      h.count_bytes = std::size_t{1} << (type - 0xc7);
      h.fixed_payload = 1;
      h.sized_payload = true;
      break;
    case 0xca:
      h.fixed_payload = 4;
      break;  // float 32
    case 0xcb:
      h.fixed_payload = 8;
      break;  // float 64
    case 0xcc:
    case 0xcd:
    case 0xce:
    case 0xcf:  // uint 8/16/32/64
      h.fixed_payload = std::size_t{1} << (type - 0xcc);
      break;
    case 0xd0:
    case 0xd1:
    case 0xd2:
    case 0xd3:  // int 8/16/32/64
      h.fixed_payload = std::size_t{1} << (type - 0xd0);
      break;
    case 0xd4:
    case 0xd5:
    case 0xd6:
    case 0xd7:
    case 0xd8:  // fixext 1..16, plus the type byte
      h.fixed_payload = 1 + (std::size_t{1} << (type - 0xd4));
      break;
    case 0xd9:
    case 0xda:
    case 0xdb:  // str 8/16/32
      h.count_bytes = std::size_t{1} << (type - 0xd9);
      h.sized_payload = true;
      break;
    case 0xdc:
    case 0xdd:  // array 16/32
      h.count_bytes = type == 0xdc ? 2 : 4;
      h.sized_items = true;
      break;
    case 0xde:
    case 0xdf:  // map 16/32
      h.count_bytes = type == 0xde ? 2 : 4;
      h.sized_items = true;
      h.map = true;
      break;
    default:  // 0xc1 is never used
      h.valid = false;
      break;
  }
  h.length = 1 + h.count_bytes;
  return h;
}

}  // namespace

message_scanner::message_scanner(const limits& limits) : limits_(limits) {
  if (limits.max_depth > kStackSize) {
    throw std::invalid_argument("message_scanner: max_depth " + std::to_string(limits.max_depth) +
                                " exceeds the supported " + std::to_string(kStackSize));
  }
}

void message_scanner::reset() {
  pos_ = 0;
  elements_ = 0;
  pending_ = 0;
  depth_ = 0;
  started_ = false;
  final_ = status::need_more;
}

message_scanner::status message_scanner::scan(const char* data, std::size_t size) {
  if (final_ != status::need_more) {
    return final_;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (!started_) {
    started_ = true;
    elements_ = 1;
    pending_ = 1;
  }
  while (true) {
    if (pos_ > size) {
      return status::need_more;  // still inside a payload
    }
    if (pending_ == 0) {
      return final_ = status::complete;
    }
    if (pos_ == size) {
      return status::need_more;
    }
    const std::uint8_t type = bytes[pos_];
    const header h = classify(type);
    if (!h.valid) {
      return final_ = status::malformed;
    }
    if (pos_ + h.length > size) {
      return status::need_more;  // the header itself is split; read it again later
    }
    const std::uint64_t field = read_big_endian(bytes + pos_ + 1, h.count_bytes);
    std::uint64_t payload = h.fixed_payload + (h.sized_payload ? field : 0);
    std::uint64_t items = 0;
    if (h.sized_items) {
      items = h.map ? 2 * field : field;
    } else if (type >= 0x80 && type <= 0x8f) {
      items = 2 * std::uint64_t{type & 0x0fu};
    } else if (type >= 0x90 && type <= 0x9f) {
      items = type & 0x0fu;
    }

    // Every value still announced takes at least one byte, so a header that announces more than
    // the limit allows is refused before any of it arrives.
    const std::uint64_t end = pos_ + h.length + payload;
    const std::uint64_t pending_after = pending_ - 1 + items;
    if (end + pending_after > limits_.max_bytes) {
      return final_ = status::too_large;
    }
    if (items > 0 && (elements_ + items > limits_.max_elements || depth_ + 1 > limits_.max_depth)) {
      return final_ = status::too_large;
    }

    pos_ = static_cast<std::size_t>(end);
    pending_ = static_cast<std::size_t>(pending_after);
    if (depth_ > 0) {
      --remaining_[depth_ - 1];
    }
    if (items > 0) {
      elements_ += static_cast<std::size_t>(items);
      remaining_[depth_++] = items;
    }
    while (depth_ > 0 && remaining_[depth_ - 1] == 0) {
      --depth_;
    }
  }
}

}  // namespace rpc::internal
