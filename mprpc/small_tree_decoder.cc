/*
 * Turns msgpack bytes into a tree of msgpack objects by recursive descent: value() reads a type
 * byte and picks a helper for that form, and array() and map() call value() again for what they
 * hold. Reads go through take(), which checks the bytes left and moves the one shared cursor, so
 * the helpers must run in wire order. Child arrays and payload copies come from the caller's zone,
 * so a tree is usable only while that zone lives. The two entry points differ on input that ends
 * early: one lets insufficient_bytes out, the other returns false.
 */
#include "mprpc/small_tree_decoder.h"

#include <cstdint>
#include <cstring>

namespace rpc::internal {
namespace {

// Serves one outside call of value(): the cursor and the count run on from there and nothing
// resets them.
class decoder {
 public:
  decoder(msgpack::zone& zone, const char* data, std::size_t size, std::size_t max_depth)
      : zone_(zone),
        begin_(reinterpret_cast<const std::uint8_t*>(data)),
        at_(begin_),
        end_(at_ + size),
        max_depth_(max_depth) {}

  // Bytes taken and values begun so far.
  std::size_t used() const { return static_cast<std::size_t>(at_ - begin_); }
  std::size_t values() const { return values_; }

  // `open`: containers around this value.
  void value(msgpack::object& out, std::size_t open) {
    // Counted before the type byte is read, keys included: a map of one scalar pair counts 3.
    ++values_;
    const std::uint8_t type = take(1)[0];
    // The order of the tests matters: once the two integer ranges are gone, only 0x80 to 0xdf is
    // left, so the upper bounds below are enough. The low bits hold the size: 0x93 is an array of
    // 3 items, 0xa5 a string of 5 bytes.
    if (type <= 0x7f) {
      positive(out, type);
    } else if (type >= 0xe0) {
      negative(out, static_cast<std::int8_t>(type));
    } else if (type <= 0x8f) {
      map(out, type & 0x0f, open);
    } else if (type <= 0x9f) {
      array(out, type & 0x0f, open);
    } else if (type <= 0xbf) {
      copied(out, msgpack::type::STR, type & 0x1f);
    } else {
      switch (type) {
        case 0xc0:
          out.type = msgpack::type::NIL;
          break;
        case 0xc2:
        case 0xc3:
          out.type = msgpack::type::BOOLEAN;
          out.via.boolean = type == 0xc3;
          break;
        case 0xc4:
        case 0xc5:
        case 0xc6:
          // The offset from the first type of the family is the log2 of the size field's width:
          // 0xc5 gives 1, so a 2-byte length follows.
          copied(out, msgpack::type::BIN, count(type - 0xc4));
          break;
        case 0xc7:
        case 0xc8:
        case 0xc9:
          // Reads the length only; the extension's type byte comes next and is left for
          // extension() to take.
          extension(out, count(type - 0xc7));
          break;
        case 0xca: {
          const std::uint32_t bits = static_cast<std::uint32_t>(big_endian(4));
          float value;
          std::memcpy(&value, &bits, sizeof(value));
          out.type = msgpack::type::FLOAT32;
          // msgpack keeps both float widths in the f64 member, so the value is widened here and
          // only the type tells them apart.
          out.via.f64 = value;
          break;
        }
        case 0xcb: {
          const std::uint64_t bits = big_endian(8);
          double value;
          std::memcpy(&value, &bits, sizeof(value));
          out.type = msgpack::type::FLOAT64;
          out.via.f64 = value;
          break;
        }
        case 0xcc:
        case 0xcd:
        case 0xce:
        case 0xcf:
          // The width doubles with each type: 0xce gives 1 << 2, a 4-byte integer.
          positive(out, big_endian(std::size_t{1} << (type - 0xcc)));
          break;
        case 0xd0:
          // Narrowing to the field's own width brings the sign back: the byte 0xff arrives as 255
          // and becomes -1. Without the cast it would be stored as positive 255.
          negative(out, static_cast<std::int8_t>(big_endian(1)));
          break;
        case 0xd1:
          negative(out, static_cast<std::int16_t>(big_endian(2)));
          break;
        case 0xd2:
          negative(out, static_cast<std::int32_t>(big_endian(4)));
          break;
        case 0xd3:
          negative(out, static_cast<std::int64_t>(big_endian(8)));
          break;
        case 0xd4:
        case 0xd5:
        case 0xd6:
        case 0xd7:
        case 0xd8:
          // These types carry no length field; the type itself gives it, so 0xd6 means 1 << 2 = 4
          // bytes of data.
          extension(out, std::size_t{1} << (type - 0xd4));
          break;
        case 0xd9:
        case 0xda:
        case 0xdb:
          copied(out, msgpack::type::STR, count(type - 0xd9));
          break;
        case 0xdc:
        case 0xdd:
          array(out, big_endian(type == 0xdc ? 2 : 4), open);
          break;
        case 0xde:
        case 0xdf:
          map(out, big_endian(type == 0xde ? 2 : 4), open);
          break;
        default:  // 0xc1 starts no value
          throw msgpack::parse_error("parse error");
      }
    }
  }

 private:
  const std::uint8_t* take(std::size_t bytes) {
    // Compares with the bytes left instead of moving the pointer first, since a large length could
    // take it past the buffer. On a throw the cursor stays where it was.
    if (static_cast<std::size_t>(end_ - at_) < bytes) {
      throw msgpack::insufficient_bytes("insufficient bytes");
    }
    const std::uint8_t* taken = at_;
    at_ += bytes;
    return taken;
  }
  std::uint64_t big_endian(std::size_t bytes) {
    const std::uint8_t* field = take(bytes);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      // The first byte is the most significant, whatever the host's byte order: 0x01 0x02 gives
      // 258.
      value = (value << 8) | field[i];
    }
    return value;
  }
  // A size field of 1 << `width_log2` bytes.
  std::size_t count(int width_log2) {
    return static_cast<std::size_t>(big_endian(std::size_t{1} << width_log2));
  }

  static void positive(msgpack::object& out, std::uint64_t value) {
    out.type = msgpack::type::POSITIVE_INTEGER;
    out.via.u64 = value;
  }
  // A signed form holding a value of zero or more is a positive integer, as msgpack reads it.
  static void negative(msgpack::object& out, std::int64_t value) {
    if (value >= 0) {
      positive(out, static_cast<std::uint64_t>(value));
      return;
    }
    out.type = msgpack::type::NEGATIVE_INTEGER;
    out.via.i64 = value;
  }

  const char* copy(std::size_t bytes) {
    // Taken before the zone is asked for memory, so a length beyond the input throws without
    // allocating.
    const std::uint8_t* from = take(bytes);
    char* to = static_cast<char*>(zone_.allocate_align(bytes, MSGPACK_ZONE_ALIGNOF(char)));
    std::memcpy(to, from, bytes);
    return to;
  }
  void copied(msgpack::object& out, msgpack::type::object_type type, std::size_t bytes) {
    out.type = type;
    // STR and BIN share their layout.
    out.via.str.ptr = copy(bytes);
    // The cast loses nothing, as a length comes from a field of at most 4 bytes.
    out.via.str.size = static_cast<std::uint32_t>(bytes);
  }
  // `bytes` of data after the extension's type byte, which the copy starts with.
  void extension(msgpack::object& out, std::size_t bytes) {
    out.type = msgpack::type::EXT;
    // The size leaves out the type byte: for 4 bytes of data, 5 are copied and the size is 4.
    out.via.ext.ptr = copy(bytes + 1);
    out.via.ext.size = static_cast<std::uint32_t>(bytes);
  }

  // Containers count towards the depth empty or not, as in msgpack's decoder.
  void enter(std::size_t open) const {
    // The outermost value has `open` 0, so a limit of 1 admits [1] but not [[1]], and a limit of 0
    // refuses even an empty array. Scalars are not checked.
    if (open >= max_depth_) {
      throw msgpack::depth_size_overflow("depth size overflow");
    }
  }
  void array(msgpack::object& out, std::uint64_t items, std::size_t open) {
    enter(open);
    // Every item takes a byte at least: a count beyond the bytes left is cut short anyway.
    if (items > static_cast<std::uint64_t>(end_ - at_)) {
      throw msgpack::insufficient_bytes("insufficient bytes");
    }
    out.type = msgpack::type::ARRAY;
    out.via.array.size = static_cast<std::uint32_t>(items);
    out.via.array.ptr = nullptr;
    if (items == 0) {
      return;
    }
    auto* elements = static_cast<msgpack::object*>(
        zone_.allocate_align(static_cast<std::size_t>(items) * sizeof(msgpack::object),
                             MSGPACK_ZONE_ALIGNOF(msgpack::object)));
    // The elements are raw memory until value() fills them in turn, so a tree whose decoding threw
    // must not be walked.
    out.via.array.ptr = elements;
    for (std::uint64_t i = 0; i < items; ++i) {
      value(elements[i], open + 1);
    }
  }
  void map(msgpack::object& out, std::uint64_t pairs, std::size_t open) {
    enter(open);
    // A pair takes at least two bytes, one for the key and one for the value: 7 bytes left allow 3
    // pairs.
    if (pairs > static_cast<std::uint64_t>(end_ - at_) / 2) {
      throw msgpack::insufficient_bytes("insufficient bytes");
    }
    out.type = msgpack::type::MAP;
    out.via.map.size = static_cast<std::uint32_t>(pairs);
    out.via.map.ptr = nullptr;
    if (pairs == 0) {
      return;
    }
    auto* entries = static_cast<msgpack::object_kv*>(
        zone_.allocate_align(static_cast<std::size_t>(pairs) * sizeof(msgpack::object_kv),
                             MSGPACK_ZONE_ALIGNOF(msgpack::object_kv)));
    out.via.map.ptr = entries;
    for (std::uint64_t i = 0; i < pairs; ++i) {
      value(entries[i].key, open + 1);
      value(entries[i].val, open + 1);
    }
  }

  msgpack::zone& zone_;
  const std::uint8_t* const begin_;
  const std::uint8_t* at_;
  const std::uint8_t* end_;
  const std::size_t max_depth_;
  std::size_t values_ = 0;  // begun so far
};

}  // namespace

msgpack::object decode_small_tree(msgpack::zone& zone, const char* data, std::size_t size,
                                  std::size_t max_depth) {
  msgpack::object root;
  decoder(zone, data, size, max_depth).value(root, 0);
  return root;
}

bool decode_small_tree_prefix(msgpack::zone& zone, const char* data, std::size_t size,
                              std::size_t max_depth, small_tree_prefix& out) {
  // Named, unlike the temporary above, because the cursor and the count are read after the walk.
  decoder walk(zone, data, size, max_depth);
  try {
    walk.value(out.root, 0);
  } catch (const msgpack::insufficient_bytes&) {
    // A count too large for the bytes left ends here too, as array() and map() throw the same
    // type. `out.root` may then be half built, while `used` and `values` keep what they held.
    return false;
  }
  out.used = walk.used();
  out.values = walk.values();
  return true;
}

}  // namespace rpc::internal
