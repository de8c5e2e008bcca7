#include "mprpc/object_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace rpc::internal {
namespace {

// Types no msgpack object has; within the range of msgpack's own type codes. Switches on a
// node's type take it as an int, so that these are cases too.
constexpr int kFloatRun = 0x0f;
constexpr int kEncodedRun = 0x0e;
constexpr int kBorrowedBin = 0x0d;
constexpr int kEncodedValue = 0x0c;

msgpack::type::object_type node_type(int type) {
  return static_cast<msgpack::type::object_type>(type);
}

// Runs shorter than this are copied into the reply: a piece of their own would cost the write
// more than the copy.
constexpr std::size_t kReferMinBytes = std::size_t{4} << 10;

struct encoded_run {
  const char* bytes;
  std::size_t size;
  std::uint32_t count;
};

// A plain buffer takes referred bytes as a copy.
void refer_to(msgpack::sbuffer& out, const char* data, std::size_t size) {
  out.write(data, size);
}
void refer_to(gathered_reply& out, const char* data, std::size_t size) {
  out.refer(data, size);
}

// A written value is sent from where it lies even when short: it is most of its reply, and a
// copy would cost more than a piece of its own.
void refer_whole(msgpack::sbuffer& out, const char* data, std::size_t size) {
  out.write(data, size);
}
void refer_whole(gathered_reply& out, const char* data, std::size_t size) {
  out.refer_whole(data, size);
}

template <typename Sink>
void write_float_run(Sink& out, msgpack::packer<Sink>& packer, const float* values,
                     std::uint32_t count) {
  packer.pack_array(count);
  constexpr std::size_t kBlockFloats = 819;  // 4095 bytes
  char block[kBlockFloats * 5];
  for (std::size_t done = 0; done < count; done += kBlockFloats) {
    const std::size_t n = std::min<std::size_t>(kBlockFloats, count - done);
    encode_float_items(values + done, n, block);
    out.write(block, n * 5);
  }
}

// Big-endian bits after their marker, as msgpack writes every float.
char* put_float(char* at, const msgpack::object& object) {
  if (object.type == msgpack::type::FLOAT32) {
    const float value = static_cast<float>(object.via.f64);
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    *at++ = static_cast<char>(0xca);
    for (int shift = 24; shift >= 0; shift -= 8) {
      *at++ = static_cast<char>(bits >> shift);
    }
  } else {
    std::uint64_t bits;
    std::memcpy(&bits, &object.via.f64, sizeof(bits));
    *at++ = static_cast<char>(0xcb);
    for (int shift = 56; shift >= 0; shift -= 8) {
      *at++ = static_cast<char>(bits >> shift);
    }
  }
  return at;
}

bool is_float(const msgpack::object& object) {
  return object.type == msgpack::type::FLOAT32 || object.type == msgpack::type::FLOAT64;
}

template <typename Sink>
void write_tree(Sink& out, msgpack::packer<Sink>& packer, const msgpack::object& object) {
  switch (static_cast<int>(object.type)) {
    case kFloatRun:
      write_float_run(out, packer, reinterpret_cast<const float*>(object.via.bin.ptr),
                      object.via.bin.size);
      return;
    case kEncodedRun: {
      const auto* run = reinterpret_cast<const encoded_run*>(object.via.bin.ptr);
      packer.pack_array(run->count);
      refer_to(out, run->bytes, run->size);
      return;
    }
    case kBorrowedBin:
      packer.pack_bin(object.via.bin.size);
      refer_to(out, object.via.bin.ptr, object.via.bin.size);
      return;
    case kEncodedValue:
      refer_whole(out, object.via.bin.ptr, object.via.bin.size);
      return;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64: {
      char buffer[9];
      out.write(buffer, static_cast<std::size_t>(put_float(buffer, object) - buffer));
      return;
    }
    case msgpack::type::ARRAY: {
      packer.pack_array(object.via.array.size);
      // Runs of floats (image pixels, point clouds) go out in blocks rather than one by one.
      char block[4096];
      char* end = block;
      for (std::uint32_t i = 0; i < object.via.array.size; ++i) {
        const msgpack::object& element = object.via.array.ptr[i];
        if (!is_float(element)) {
          out.write(block, static_cast<std::size_t>(end - block));
          end = block;
          write_tree(out, packer, element);
          continue;
        }
        if (end + 9 > block + sizeof(block)) {
          out.write(block, static_cast<std::size_t>(end - block));
          end = block;
        }
        end = put_float(end, element);
      }
      out.write(block, static_cast<std::size_t>(end - block));
      return;
    }
    case msgpack::type::MAP:
      packer.pack_map(object.via.map.size);
      for (std::uint32_t i = 0; i < object.via.map.size; ++i) {
        write_tree(out, packer, object.via.map.ptr[i].key);
        write_tree(out, packer, object.via.map.ptr[i].val);
      }
      return;
    // The rest as msgpack-cxx packs an object, without its general walk of the tree.
    case msgpack::type::NIL:
      packer.pack_nil();
      return;
    case msgpack::type::BOOLEAN:
      if (object.via.boolean) {
        packer.pack_true();
      } else {
        packer.pack_false();
      }
      return;
    case msgpack::type::POSITIVE_INTEGER:
      packer.pack_uint64(object.via.u64);
      return;
    case msgpack::type::NEGATIVE_INTEGER:
      packer.pack_int64(object.via.i64);
      return;
    case msgpack::type::STR:
      packer.pack_str(object.via.str.size);
      packer.pack_str_body(object.via.str.ptr, object.via.str.size);
      return;
    case msgpack::type::BIN:
      packer.pack_bin(object.via.bin.size);
      packer.pack_bin_body(object.via.bin.ptr, object.via.bin.size);
      return;
    default:
      packer.pack(object);  // ext as msgpack writes it
  }
}

// Every header and scalar at its widest: 1 marker byte and up to 8 after it. Referred bytes are
// counted unless `own_only`.
std::size_t size_bound(const msgpack::object& object, bool own_only) {
  std::size_t size = 9;
  switch (static_cast<int>(object.type)) {
    case kFloatRun:
      return 5 + std::size_t{5} * object.via.bin.size;
    case kEncodedRun: {
      const auto* run = reinterpret_cast<const encoded_run*>(object.via.bin.ptr);
      return size + (own_only && run->size >= kReferMinBytes ? 0 : run->size);
    }
    case kBorrowedBin:
      return size + (own_only && object.via.bin.size >= kReferMinBytes ? 0 : object.via.bin.size);
    case kEncodedValue:
      return own_only ? 0 : object.via.bin.size;
    case msgpack::type::STR:
      size += object.via.str.size;
      break;
    case msgpack::type::BIN:
      size += object.via.bin.size;
      break;
    case msgpack::type::EXT:
      size += object.via.ext.size + 1;
      break;
    case msgpack::type::ARRAY:
      for (std::uint32_t i = 0; i < object.via.array.size; ++i) {
        size += size_bound(object.via.array.ptr[i], own_only);
      }
      break;
    case msgpack::type::MAP:
      for (std::uint32_t i = 0; i < object.via.map.size; ++i) {
        size += size_bound(object.via.map.ptr[i].key, own_only) +
                size_bound(object.via.map.ptr[i].val, own_only);
      }
      break;
    default:
      break;
  }
  return size;
}

}  // namespace

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the float items are put as words");

// A float's marker and big-endian bits in the low 5 bytes of a little-endian word.
std::uint64_t encoded_float(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  // A signalling NaN (exponent all ones, quiet bit clear, some other fraction bit set) reads
  // quiet, as it does once widened to the double a float object holds.
  if ((bits & 0x7f800000U) == 0x7f800000U && (bits & 0x007fffffU) != 0) {
    bits |= 0x00400000U;
  }
  return 0xcaU | std::uint64_t{__builtin_bswap32(bits)} << 8;
}

}  // namespace

void encode_float_items(const float* values, std::size_t count, char* out) {
  if (count == 0) {
    return;
  }
  // A whole word per item, its last 3 bytes written over by the next: all but the last item.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const std::uint64_t word = encoded_float(values[i]);
    std::memcpy(out + 5 * i, &word, sizeof(word));
  }
  const std::uint64_t last = encoded_float(values[count - 1]);
  std::memcpy(out + 5 * (count - 1), &last, 5);
}

namespace {

// A node of one of this writer's own kinds, carried in a bin's pointer and size.
msgpack::object own_node(int type, const char* ptr, std::uint32_t size) {
  msgpack::object object;
  object.type = node_type(type);
  object.via.bin.ptr = ptr;
  object.via.bin.size = size;
  return object;
}

}  // namespace

msgpack::object float_run_object(const float* values, std::uint32_t count) {
  return own_node(kFloatRun, reinterpret_cast<const char*>(values), count);
}

msgpack::object encoded_run_object(const char* encoded, std::size_t size, std::uint32_t count,
                                   msgpack::zone& zone) {
  auto* run =
      static_cast<encoded_run*>(zone.allocate_align(sizeof(encoded_run), alignof(encoded_run)));
  *run = encoded_run{encoded, size, count};
  return own_node(kEncodedRun, reinterpret_cast<const char*>(run), 0);
}

msgpack::object borrowed_bin_object(const char* bytes, std::uint32_t size) {
  return own_node(kBorrowedBin, bytes, size);
}

msgpack::object encoded_value_object(const char* bytes, std::uint32_t size) {
  return own_node(kEncodedValue, bytes, size);
}

std::size_t written_size_bound(const msgpack::object& object) {
  return size_bound(object, false);
}

std::size_t own_size_bound(const msgpack::object& object) {
  return size_bound(object, true);
}

void write_object(msgpack::sbuffer& out, const msgpack::object& object) {
  msgpack::packer<msgpack::sbuffer> packer(out);
  write_tree(out, packer, object);
}

gathered_reply::gathered_reply(std::size_t own_bytes)
    : own_bytes_(own_bytes), spilled_(own_bytes > kInlineBytes), own_(spilled_ ? own_bytes : 0) {}

void gathered_reply::write(const char* data, std::size_t size) {
  if (!spilled_) {
    if (inline_size_ + size <= kInlineBytes) {
      std::memcpy(inline_own_ + inline_size_, data, size);
      inline_size_ += size;
      size_ += size;
      return;
    }
    // More than its bound said: the bytes so far move to a buffer of their own.
    msgpack::sbuffer spilled(std::max(own_bytes_, inline_size_ + size));
    spilled.write(inline_own_, inline_size_);
    own_ = std::move(spilled);
    spilled_ = true;
  }
  own_.write(data, size);
  size_ += size;
}

void gathered_reply::refer(const char* data, std::size_t size) {
  if (size < kReferMinBytes) {
    write(data, size);
    return;
  }
  refer_whole(data, size);
}

void gathered_reply::add_piece(const piece& p) {
  if (piece_count_ < kInlinePieces) {
    inline_pieces_[piece_count_] = p;
  } else {
    more_pieces_.push_back(p);
  }
  ++piece_count_;
}

void gathered_reply::refer_whole(const char* data, std::size_t size) {
  if (size == 0) {
    return;
  }
  const std::size_t own = own_size();
  if (own > run_start_) {
    add_piece({nullptr, run_start_, own - run_start_});
  }
  add_piece({data, 0, size});
  run_start_ = own;
  size_ += size;
  refers_ = true;
}

void gathered_reply::add_views(std::vector<asio::const_buffer>& views) const {
  const char* own = own_data();
  const auto add = [&](const piece& p) {
    views.emplace_back(p.data != nullptr ? p.data : own + p.offset, p.size);
  };
  for (std::size_t i = 0; i < std::min(piece_count_, kInlinePieces); ++i) {
    add(inline_pieces_[i]);
  }
  for (const piece& p : more_pieces_) {
    add(p);
  }
  if (own_size() > run_start_) {
    views.emplace_back(own + run_start_, own_size() - run_start_);
  }
}

void write_object(gathered_reply& out, const msgpack::object& object) {
  msgpack::packer<gathered_reply> packer(out);
  write_tree(out, packer, object);
}

}  // namespace rpc::internal
