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
  std::uint8_t length = 1;
  std::uint8_t count_bytes = 0;  // bytes of a big-endian size field right after the type byte
  std::uint8_t fixed_payload = 0;
  std::uint8_t fixed_items = 0;  // items of a fixarray or fixmap
  bool sized_payload = false;    // the size field counts payload bytes
  bool sized_items = false;      // the size field counts items
  bool map = false;              // the size field counts pairs
  bool valid = true;
  std::uint8_t fixed_size = 0;  // whole length of a value that contains nothing, else 0
};

constexpr header classify(unsigned type) {
  header h;
  if (type <= 0x7f || type >= 0xe0 || type == 0xc0 || type == 0xc2 || type == 0xc3) {
    return h;  // fixint, nil, bool
  }
  if (type >= 0x80 && type <= 0x8f) {
    h.fixed_items = static_cast<std::uint8_t>(2 * (type & 0x0f));  // fixmap
    return h;
  }
  if (type >= 0x90 && type <= 0x9f) {
    h.fixed_items = static_cast<std::uint8_t>(type & 0x0f);  // fixarray
    return h;
  }
  if (type >= 0xa0 && type <= 0xbf) {
    h.fixed_payload = static_cast<std::uint8_t>(type & 0x1f);  // fixstr
    return h;
  }
  if (type >= 0xc4 && type <= 0xc6) {  // bin 8/16/32
    h.count_bytes = static_cast<std::uint8_t>(1u << (type - 0xc4));
    h.sized_payload = true;
  } else if (type >= 0xc7 && type <= 0xc9) {  // ext 8/16/32: size, then the type byte
    h.count_bytes = static_cast<std::uint8_t>(1u << (type - 0xc7));
    h.fixed_payload = 1;
    h.sized_payload = true;
  } else if (type == 0xca || type == 0xcb) {  // float 32/64
    h.fixed_payload = type == 0xca ? 4 : 8;
  } else if (type >= 0xcc && type <= 0xcf) {  // uint 8/16/32/64
    h.fixed_payload = static_cast<std::uint8_t>(1u << (type - 0xcc));
  } else if (type >= 0xd0 && type <= 0xd3) {  // int 8/16/32/64
    h.fixed_payload = static_cast<std::uint8_t>(1u << (type - 0xd0));
  } else if (type >= 0xd4 && type <= 0xd8) {  // fixext 1..16, plus the type byte
    h.fixed_payload = static_cast<std::uint8_t>(1 + (1u << (type - 0xd4)));
  } else if (type >= 0xd9 && type <= 0xdb) {  // str 8/16/32
    h.count_bytes = static_cast<std::uint8_t>(1u << (type - 0xd9));
    h.sized_payload = true;
  } else if (type == 0xdc || type == 0xdd) {  // array 16/32
    h.count_bytes = type == 0xdc ? 2 : 4;
    h.sized_items = true;
  } else if (type == 0xde || type == 0xdf) {  // map 16/32
    h.count_bytes = type == 0xde ? 2 : 4;
    h.sized_items = true;
    h.map = true;
  } else {  // 0xc1 is never used
    h.valid = false;
  }
  h.length = static_cast<std::uint8_t>(1 + h.count_bytes);
  return h;
}

struct header_table {
  header entries[256];
  constexpr header_table() : entries() {
    for (unsigned type = 0; type < 256; ++type) {
      header h = classify(type);
      if (h.valid && !h.sized_payload && !h.sized_items && h.fixed_items == 0) {
        h.fixed_size = static_cast<std::uint8_t>(h.length + h.fixed_payload);
      }
      entries[type] = h;
    }
  }
};

// Looked up per value: replies of hundreds of thousands of floats are scanned this way.
constexpr header_table kHeaders;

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
  // The walk runs on locals, the innermost container's count among them, and writes them back
  // when it stops: replies of hundreds of thousands of values pass through here.
  const std::size_t max_bytes = limits_.max_bytes;
  std::size_t pos = pos_;
  std::size_t pending = pending_;
  std::size_t depth = depth_;
  std::size_t elements = elements_;
  std::uint64_t top = depth > 0 ? remaining_[depth - 1] : 0;
  const auto stop = [&](status result) {
    pos_ = pos;
    pending_ = pending;
    depth_ = depth;
    elements_ = elements;
    if (depth > 0) {
      remaining_[depth - 1] = top;
    }
    if (result != status::need_more) {
      final_ = result;
    }
    return result;
  };
  // A value that contains nothing has ended: so may the containers around it.
  const auto end_value = [&] {
    if (depth > 0 && --top == 0) {
      do {
        --depth;
        if (depth == 0) {
          break;
        }
        top = remaining_[depth - 1];
      } while (--top == 0);
    }
  };
  while (true) {
    if (pending == 0) {
      return stop(pos > size ? status::need_more : status::complete);
    }
    if (pos >= size) {
      return stop(status::need_more);  // at the end of the data, or inside a payload
    }
    const header& h = kHeaders.entries[bytes[pos]];
    // Every value still announced takes at least one byte, so a header that announces more than
    // the limit allows is refused before any of it arrives.
    if (h.fixed_size != 0) {
      pos += h.fixed_size;
      --pending;
      if (pos + pending > max_bytes) {
        return stop(status::too_large);
      }
      end_value();
      continue;
    }
    if (!h.valid) {
      return stop(status::malformed);
    }
    if (pos + h.length > size) {
      return stop(status::need_more);  // the header itself is split; read it again later
    }
    const std::uint64_t field = read_big_endian(bytes + pos + 1, h.count_bytes);
    const std::uint64_t payload = h.fixed_payload + (h.sized_payload ? field : 0);
    std::uint64_t items = h.fixed_items;
    if (h.sized_items) {
      items = h.map ? 2 * field : field;
    }
    const std::uint64_t end = pos + h.length + payload;
    const std::uint64_t pending_after = pending - 1 + items;
    if (end + pending_after > max_bytes) {
      return stop(status::too_large);
    }
    pos = static_cast<std::size_t>(end);
    pending = static_cast<std::size_t>(pending_after);
    if (items == 0) {
      end_value();
      continue;
    }
    if (elements + items > limits_.max_elements || depth + 1 > limits_.max_depth) {
      return stop(status::too_large);
    }
    // A container counts as its parent's item once its own items are done.
    elements += static_cast<std::size_t>(items);
    if (depth > 0) {
      remaining_[depth - 1] = top;
    }
    top = items;
    ++depth;
  }
}

}  // namespace rpc::internal
