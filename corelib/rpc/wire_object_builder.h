#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <msgpack.hpp>

#include "corelib/api/image_result.h"
#include "mprpc/reply_zone.h"

namespace qalt {

// The objects of a reply tree. Every string, byte payload, array and map lives in the reply's
// zone, so the tree is freed with the zone in one step. Each field type has one wire form: a
// float is a float 32 (also for whole numbers), a double a float 64, a signed integer a
// positive or negative integer by its sign, an unsigned one a positive integer, a string a str,
// a byte list one bin, every other list an array. Lengths beyond 2^32 - 1 throw msgpack's
// container_size_overflow ("container size overflow").
msgpack::object toWireObject(float value, msgpack::zone& zone);
msgpack::object toWireObject(double value, msgpack::zone& zone);
msgpack::object toWireObject(bool value, msgpack::zone& zone);
msgpack::object toWireObject(int32_t value, msgpack::zone& zone);
msgpack::object toWireObject(uint8_t value, msgpack::zone& zone);
msgpack::object toWireObject(uint32_t value, msgpack::zone& zone);
msgpack::object toWireObject(uint64_t value, msgpack::zone& zone);
msgpack::object toWireObject(std::string_view value, msgpack::zone& zone);
msgpack::object toWireObject(const std::vector<uint8_t>& bytes, msgpack::zone& zone);

// A record: its own `pack` into the same zone.
template <typename Record,
          typename = decltype(std::declval<const Record&>().pack(std::declval<msgpack::zone&>()))>
msgpack::object toWireObject(const Record& record, msgpack::zone& zone) {
  return record.pack(zone);
}

// Long lists (image pixels) as nodes that read the list itself as the reply is written: no
// copy, no object per item, on the wire the same as the plain list. The list must outlive the
// tree, as a reply's record does (buildWireReply keeps it in the zone).
struct WireFloatRun {
  const std::vector<float>& values;
};
msgpack::object toWireObject(WireFloatRun run, msgpack::zone& zone);
struct WireBytesView {
  const std::vector<uint8_t>& bytes;
};
msgpack::object toWireObject(WireBytesView view, msgpack::zone& zone);
// A shared image's floats as the list would go, from their wire form: made once for the image
// by the first reply that needs it, kept in `pixels.encoded` and sent from there by every reply.
// The pixels must outlive the tree, as a reply's record that holds them does.
struct WireSharedFloats {
  const SharedImagePixels& pixels;
};
msgpack::object toWireObject(WireSharedFloats floats, msgpack::zone& zone);
// Makes that wire form of `pixels`' floats now, spread over `parallel_for` (which calls its
// body over [0, count) in chunks of `grain` items and returns when all are done), so that the
// first reply does not make it alone on its own thread. Does nothing when it is made already.
using WireParallelFor = std::function<void(std::size_t count, std::size_t grain,
                                           const std::function<void(std::size_t, std::size_t)>&)>;
void encodeSharedFloats(const SharedImagePixels& pixels, const WireParallelFor& parallel_for);
// That wire form made in pieces, for a maker that has other work to spread beside it: the
// pieces go to the threads at hand as the maker likes, and publish() then gives the pixels the
// form, as encodeSharedFloats would have made it. For pixels no reply reads yet; their floats
// keep their length from construction on.
class SharedFloatsWireForm {
 public:
  // Takes the room for the form.
  explicit SharedFloatsWireForm(const SharedImagePixels& pixels);
  ~SharedFloatsWireForm();
  SharedFloatsWireForm(const SharedFloatsWireForm&) = delete;
  SharedFloatsWireForm& operator=(const SharedFloatsWireForm&) = delete;

  // Writes the form of floats [begin, end), which must hold their final values. Any thread;
  // the ranges of all calls cover every float once by the time of publish().
  void encode(std::size_t begin, std::size_t end) const;
  // Gives the pixels the form unless they have one already. Once.
  void publish();

 private:
  const SharedImagePixels& pixels_;
  std::shared_ptr<void> form_;
};

namespace internal {

// An array object of `size` elements allocated in the zone (none for an empty array).
msgpack::object makeWireArray(std::size_t size, msgpack::zone& zone);

}  // namespace internal

// Any other list (floats, integers, strings, records): one element object per item, in order.
template <typename T>
msgpack::object toWireObject(const std::vector<T>& list, msgpack::zone& zone) {
  msgpack::object array = internal::makeWireArray(list.size(), zone);
  for (std::size_t i = 0; i < list.size(); ++i) {
    array.via.array.ptr[i] = toWireObject(list[i], zone);
  }
  return array;
}

// Builds one record's map: `size` key/value slots in the zone, filled in pack order by `add`.
class WireMapBuilder {
 public:
  WireMapBuilder(msgpack::zone& zone, uint32_t size);

  template <typename T>
  WireMapBuilder& add(std::string_view key, const T& value) {
    msgpack::object_kv& slot = nextSlot();
    slot.key = toWireObject(key, zone_);
    slot.val = toWireObject(value, zone_);
    return *this;
  }

  // The map; every slot must have been filled.
  msgpack::object build() const;

 private:
  msgpack::object_kv& nextSlot();

  msgpack::zone& zone_;
  msgpack::object map_;
  uint32_t filled_ = 0;
};

// Writes values straight to msgpack bytes in the same wire forms as the tree above, for records
// small enough that building a tree would cost more than the bytes (a vehicle's state, read many
// times a second by many clients). Lists that a tree reads in place (WireFloatRun and the like)
// are not written here: a record that holds them packs a tree. The bytes lie in `zone`, where a
// reply sends them from: written once, never copied into the reply.
class WireWriter {
 public:
  // `expected`: the bytes to be written, for a first block of that size.
  explicit WireWriter(msgpack::zone& zone, std::size_t expected = 1024);
  WireWriter(const WireWriter&) = delete;
  WireWriter& operator=(const WireWriter&) = delete;

  // For the packer.
  void write(const char* data, std::size_t size) {
    std::memcpy(reserve(size), data, size);
    commit(size);
  }
  msgpack::packer<WireWriter>& packer() { return packer_; }

  // Room for `size` more bytes, then how many of them were written.
  char* reserve(std::size_t size) {
    if (size > capacity_ - size_) {
      grow(size);
    }
    return bytes_ + size_;
  }
  void commit(std::size_t size) { size_ += size; }

  const char* data() const { return bytes_; }
  std::size_t size() const { return size_; }
  // Where the next byte goes, and the end of the room reserved so far.
  char* cursor() { return bytes_ + size_; }
  char* room_end() { return bytes_ + capacity_; }

 private:
  void grow(std::size_t more);

  msgpack::zone& zone_;
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  msgpack::packer<WireWriter> packer_;
};

// The scalars, inline: a state is some eighty of them. The smallest forms are written here and
// the rest by msgpack's packer, as the tree's writer does.
// The values of a fixed length, put at `at`; each returns where the next byte goes.
inline char* putWire(char* at, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  // A signalling NaN reads quiet, as it does once widened to the double a float object holds.
  if ((bits & 0x7f800000U) == 0x7f800000U && (bits & 0x007fffffU) != 0) {
    bits |= 0x00400000U;
  }
  bits = __builtin_bswap32(bits);
  at[0] = static_cast<char>(0xca);
  std::memcpy(at + 1, &bits, sizeof(bits));
  return at + 5;
}

inline char* putWire(char* at, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  bits = __builtin_bswap64(bits);
  at[0] = static_cast<char>(0xcb);
  std::memcpy(at + 1, &bits, sizeof(bits));
  return at + 9;
}

inline char* putWire(char* at, bool value) {
  *at = static_cast<char>(value ? 0xc3 : 0xc2);
  return at + 1;
}

// The bytes putWire puts for each.
template <typename T>
constexpr std::size_t kPutWireBytes = 0;
template <>
constexpr std::size_t kPutWireBytes<float> = 5;
template <>
constexpr std::size_t kPutWireBytes<double> = 9;
template <>
constexpr std::size_t kPutWireBytes<bool> = 1;

template <typename T, typename = std::enable_if_t<(kPutWireBytes<T> > 0)>>
void writeWire(WireWriter& out, T value) {
  putWire(out.reserve(kPutWireBytes<T>), value);
  out.commit(kPutWireBytes<T>);
}

// An integer in its smallest form, as msgpack's packer writes it, at most 9 bytes at `at`.
inline char* putWireUnsigned(char* at, uint64_t value) {
  if (value < 128) {
    *at = static_cast<char>(value);  // a positive fixint
    return at + 1;
  }
  if (value < 0x100) {
    at[0] = static_cast<char>(0xcc);
    at[1] = static_cast<char>(value);
    return at + 2;
  }
  if (value < 0x10000) {
    const uint16_t bits = __builtin_bswap16(static_cast<uint16_t>(value));
    at[0] = static_cast<char>(0xcd);
    std::memcpy(at + 1, &bits, sizeof(bits));
    return at + 3;
  }
  if (value < 0x100000000ULL) {
    const uint32_t bits = __builtin_bswap32(static_cast<uint32_t>(value));
    at[0] = static_cast<char>(0xce);
    std::memcpy(at + 1, &bits, sizeof(bits));
    return at + 5;
  }
  const uint64_t bits = __builtin_bswap64(value);
  at[0] = static_cast<char>(0xcf);
  std::memcpy(at + 1, &bits, sizeof(bits));
  return at + 9;
}

inline char* putWireSigned(char* at, int64_t value) {
  if (value >= 0) {
    return putWireUnsigned(at, static_cast<uint64_t>(value));
  }
  if (value >= -32) {
    *at = static_cast<char>(value);  // a negative fixint
    return at + 1;
  }
  if (value >= -128) {
    at[0] = static_cast<char>(0xd0);
    at[1] = static_cast<char>(value);
    return at + 2;
  }
  if (value >= -32768) {
    const uint16_t bits = __builtin_bswap16(static_cast<uint16_t>(value));
    at[0] = static_cast<char>(0xd1);
    std::memcpy(at + 1, &bits, sizeof(bits));
    return at + 3;
  }
  if (value >= -2147483647LL - 1) {
    const uint32_t bits = __builtin_bswap32(static_cast<uint32_t>(value));
    at[0] = static_cast<char>(0xd2);
    std::memcpy(at + 1, &bits, sizeof(bits));
    return at + 5;
  }
  const uint64_t bits = __builtin_bswap64(static_cast<uint64_t>(value));
  at[0] = static_cast<char>(0xd3);
  std::memcpy(at + 1, &bits, sizeof(bits));
  return at + 9;
}

// The integers a record holds, put as the scalars are but in as many bytes as their value
// needs, at most kPutWireIntegerBytes: msgpack's packer took a call through the writer for
// every one past a fixint (a timestamp always).
constexpr std::size_t kPutWireIntegerBytes = 9;
template <typename T>
constexpr bool kPutWireInteger = std::is_same_v<T, uint64_t> || std::is_same_v<T, uint32_t> ||
                                 std::is_same_v<T, uint8_t> || std::is_same_v<T, int32_t>;

template <typename T, typename = std::enable_if_t<kPutWireInteger<T>>>
char* putWireInteger(char* at, T value) {
  if constexpr (std::is_signed_v<T>) {
    return putWireSigned(at, value);
  } else {
    return putWireUnsigned(at, value);
  }
}

template <typename T, typename = std::enable_if_t<kPutWireInteger<T>>, typename = void>
void writeWire(WireWriter& out, T value) {
  char* at = out.reserve(kPutWireIntegerBytes);
  out.commit(static_cast<std::size_t>(putWireInteger(at, value) - at));
}

inline void writeWire(WireWriter& out, std::string_view value) {
  if (value.size() < 32) {
    char* at = out.reserve(1 + value.size());
    at[0] = static_cast<char>(0xa0 | value.size());  // a fixstr
    std::memcpy(at + 1, value.data(), value.size());
    out.commit(1 + value.size());
    return;
  }
  const uint32_t size = msgpack::checked_get_container_size(value.size());
  out.packer().pack_str(size);
  out.packer().pack_str_body(value.data(), size);
}

// A record that writes itself: its own `write`. Records of a fixed length (see putFixedRecord)
// are put as the scalars are.
template <typename Record,
          typename = decltype(std::declval<const Record&>().write(std::declval<WireWriter&>())),
          typename = std::enable_if_t<kPutWireBytes<Record> == 0>>
void writeWire(WireWriter& out, const Record& record) {
  record.write(out);
}

// A record whose fields all have a fixed length and keys of the code (a vector, a quaternion)
// is put in one step by the same list of fields as its other forms: its map's size is known
// when compiled, so it needs one check for room, not one per field, and no call of its own.
// Such a record declares kPutWireBytes = fixedWireBytes<Record>() and a putWire that calls
// putFixedRecord, beside a `packFields(record, out)` template that its pack and write share.
struct WireCursor {
  char* at;
};

class WireFixedMap {
 public:
  WireFixedMap(WireCursor& out, uint32_t size) : out_(out) {
    *out_.at++ = static_cast<char>(0x80 | size);  // a fixmap: fixedWireBytes asks for one
  }
  template <std::size_t N, typename T>
  WireFixedMap& add(const char (&key)[N], const T& value) {
    out_.at[0] = static_cast<char>(0xa0 | (N - 1));
    std::memcpy(out_.at + 1, key, N - 1);
    out_.at = putWire(out_.at + N, value);
    return *this;
  }
  void build() const {}

 private:
  WireCursor& out_;
};

inline WireFixedMap wireMap(WireCursor& out, uint32_t size) {
  return WireFixedMap(out, size);
}

// Counts what WireFixedMap puts, when compiled.
struct WireByteCount {
  std::size_t bytes = 0;
};

class WireCountedMap {
 public:
  constexpr WireCountedMap(WireByteCount& out, uint32_t size) : out_(out), size_(size) {
    out_.bytes += 1;
  }
  template <std::size_t N, typename T>
  constexpr WireCountedMap& add(const char (&)[N], const T&) {
    static_assert(N >= 1 && N - 1 < 32, "a key of under 32 bytes");
    static_assert(kPutWireBytes<T> > 0, "a field of a fixed length");
    out_.bytes += N + kPutWireBytes<T>;
    ++filled_;
    return *this;
  }
  constexpr void build() const {
    if (size_ >= 16 || filled_ != size_) {
      throw std::logic_error("a fixed record's map is a fixmap of as many fields as it adds");
    }
  }

 private:
  WireByteCount& out_;
  uint32_t size_;
  uint32_t filled_ = 0;
};

constexpr WireCountedMap wireMap(WireByteCount& out, uint32_t size) {
  return WireCountedMap(out, size);
}

// The bytes a fixed record puts; a map that is not a fixmap of its fields fails to compile.
template <typename Record>
constexpr std::size_t fixedWireBytes() {
  WireByteCount count;
  packFields(Record{}, count);
  return count.bytes;
}

template <typename Record>
char* putFixedRecord(char* at, const Record& record) {
  WireCursor out{at};
  packFields(record, out);
  return out.at;
}

// One record's map written as WireMapBuilder builds it: `size` keys and values, in add order.
// Its fixed-length fields are put through a cursor of its own into the writer's room: written
// through the writer, each byte stored made the writer's size and room be read again (a char
// store may alias them), a third of a state's writing. Anything else written to the writer
// goes between settle and take.
class WireMapWriter {
 public:
  WireMapWriter(WireWriter& out, uint32_t size) : out_(out), size_(size) {
    if (size < 16) {
      *out_.reserve(1) = static_cast<char>(0x80 | size);  // a fixmap
      out_.commit(1);
    } else {
      writeLongHeader(out_, size);
    }
    take();
  }
  WireMapWriter(const WireMapWriter&) = delete;
  WireMapWriter& operator=(const WireMapWriter&) = delete;

  template <typename T>
  WireMapWriter& add(std::string_view key, const T& value) {
    nextSlot();
    settle();
    writeWire(out_, key);
    writeWire(out_, value);
    take();
    return *this;
  }
  // A key of the code itself, a fixstr whose length is known here.
  // A value of a fixed length goes with it in one step.
  template <std::size_t N, typename T>
  WireMapWriter& add(const char (&key)[N], const T& value) {
    static_assert(N >= 1 && N - 1 < 32, "a key of under 32 bytes");
    nextSlot();
    constexpr std::size_t kValueBytes =
        kPutWireInteger<T> ? kPutWireIntegerBytes : kPutWireBytes<T>;
    char* at = room(N + kValueBytes);
    at[0] = static_cast<char>(0xa0 | (N - 1));
    std::memcpy(at + 1, key, N - 1);
    if constexpr (kPutWireInteger<T>) {
      at_ = putWireInteger(at + N, value);
    } else if constexpr (kValueBytes > 0) {
      at_ = putWire(at + N, value);
    } else {
      at_ = at + N;
      settle();
      writeWire(out_, value);
      take();
    }
    return *this;
  }

  // Checks that every slot was filled, as WireMapBuilder::build does; the map's bytes are the
  // writer's from here.
  void build() {
    settle();
    if (filled_ != size_) {
      tooFewFields();
    }
  }

 private:
  void nextSlot() {
    if (filled_ == size_) {
      tooManyFields();
    }
    ++filled_;
  }
  // `bytes` at the cursor, reserved through the writer when its room runs short.
  char* room(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - at_) < bytes) {
      settle();
      out_.reserve(bytes);
      take();
    }
    return at_;
  }
  // The writer counts what the cursor wrote, and the cursor starts again where the writer is.
  void settle() { out_.commit(static_cast<std::size_t>(at_ - out_.cursor())); }
  void take() {
    at_ = out_.cursor();
    end_ = out_.room_end();
  }
  // Static, as every call out of the inline adds: the map's own fields then stay in registers.
  static void writeLongHeader(WireWriter& out, uint32_t size);
  [[noreturn]] static void tooManyFields();
  [[noreturn]] static void tooFewFields();

  WireWriter& out_;
  char* at_ = nullptr;
  char* end_ = nullptr;
  uint32_t size_;
  uint32_t filled_ = 0;
};

// A record's map for either form, so that one list of fields serves both: a record's pack and
// write call the same template with a zone or a writer.
inline WireMapBuilder wireMap(msgpack::zone& zone, uint32_t size) {
  return WireMapBuilder(zone, size);
}
inline WireMapWriter wireMap(WireWriter& out, uint32_t size) {
  return WireMapWriter(out, size);
}

namespace internal {

template <typename T, typename = void>
struct WritesWire : std::false_type {};
template <typename T>
struct WritesWire<
    T, std::void_t<decltype(std::declval<const T&>().write(std::declval<WireWriter&>()))>>
    : std::true_type {};

// What `out` holds as one written value, with the zone it lies in.
msgpack::object_handle writtenWireReply(const WireWriter& out, std::unique_ptr<msgpack::zone> zone);

}  // namespace internal

// The reply of a call with a result: the whole tree built into a zone made for this one call,
// handed over together with it. The result itself is kept in the zone, so the tree may read
// its lists in place. A record that writes itself is written as bytes instead, the same bytes.
// The zone block of a reply written as bytes: a vehicle's state and some room for its strings,
// in a block the allocator keeps at hand (a longer reply takes another). The zone is the one the
// thread's last such reply left once written (see rpc::small_reply_zone).
constexpr std::size_t kWrittenReplyBlock = 1000;

template <typename T>
msgpack::object_handle buildWireReply(T result) {
  if constexpr (internal::WritesWire<T>::value) {
    std::unique_ptr<msgpack::zone> zone = rpc::small_reply_zone(kWrittenReplyBlock);
    WireWriter out(*zone, kWrittenReplyBlock);
    result.write(out);
    return internal::writtenWireReply(out, std::move(zone));
  } else {
    auto zone = std::make_unique<msgpack::zone>();
    auto kept = std::make_unique<T>(std::move(result));
    const T& record = *kept;
    zone->push_finalizer(std::move(kept));
    const msgpack::object object = toWireObject(record, *zone);
    return msgpack::object_handle(object, std::move(zone));
  }
}

}  // namespace qalt
