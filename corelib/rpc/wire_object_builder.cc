#include "corelib/rpc/wire_object_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "mprpc/object_writer.h"

namespace qalt {
namespace {

// Blocks of the floats' wire form kept for the next image of their size: a 1080p image's is
// 10 MB, which a fresh allocation maps anew and whose pages the workers encoding it then fault
// in, an image at a time.
class KeptFloatBlocks {
 public:
  // Smaller blocks come from the allocator at hand.
  static constexpr std::size_t kMinKeptBytes = std::size_t{1} << 20;
  // Blocks waiting for a next use; beyond them the least recently given back is freed, so that
  // sizes no longer asked for keep nothing for long.
  static constexpr std::size_t kKept = 4;

  // Never destroyed: an image may outlive any other static.
  static KeptFloatBlocks& get() {
    static auto* blocks = new KeptFloatBlocks;
    return *blocks;
  }

  // A block of `size` bytes, its contents whatever its last image left.
  std::unique_ptr<char[]> take(std::size_t size) {
    if (size >= kMinKeptBytes) {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        if (it->size == size) {
          std::unique_ptr<char[]> block = std::move(it->bytes);
          kept_.erase(std::next(it).base());
          return block;
        }
      }
    }
    return std::unique_ptr<char[]>(new char[size]);
  }

  void giveBack(std::unique_ptr<char[]> block, std::size_t size) {
    if (block == nullptr || size < kMinKeptBytes) {
      return;
    }
    std::unique_ptr<char[]> dropped;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() == kKept) {
      dropped = std::move(kept_.front().bytes);
      kept_.erase(kept_.begin());
    }
    kept_.push_back({size, std::move(block)});
  }

 private:
  struct Kept {
    std::size_t size;
    std::unique_ptr<char[]> bytes;
  };
  std::mutex mutex_;
  // The most recently given back last.
  std::vector<Kept> kept_;
};

// A shared image's floats in their wire form.
struct EncodedFloats {
  explicit EncodedFloats(std::size_t n) : bytes(KeptFloatBlocks::get().take(n)), size(n) {}
  ~EncodedFloats() { KeptFloatBlocks::get().giveBack(std::move(bytes), size); }
  EncodedFloats(const EncodedFloats&) = delete;
  EncodedFloats& operator=(const EncodedFloats&) = delete;
  std::unique_ptr<char[]> bytes;
  std::size_t size;
};

msgpack::object positiveInteger(uint64_t value) {
  msgpack::object object;
  object.type = msgpack::type::POSITIVE_INTEGER;
  object.via.u64 = value;
  return object;
}

// A copy of `size` bytes in the zone; no storage for none.
const char* copyIntoZone(const char* data, std::size_t size, msgpack::zone& zone) {
  if (size == 0) {
    return nullptr;
  }
  char* copy = static_cast<char*>(zone.allocate_no_align(size));
  std::memcpy(copy, data, size);
  return copy;
}

}  // namespace

msgpack::object toWireObject(float value, msgpack::zone& /*zone*/) {
  msgpack::object object;
  // Widened inside the tree; the packer narrows a float 32 object back, exactly.
  object.type = msgpack::type::FLOAT32;
  object.via.f64 = static_cast<double>(value);
  return object;
}

msgpack::object toWireObject(double value, msgpack::zone& /*zone*/) {
  msgpack::object object;
  object.type = msgpack::type::FLOAT64;
  object.via.f64 = value;
  return object;
}

msgpack::object toWireObject(bool value, msgpack::zone& /*zone*/) {
  msgpack::object object;
  object.type = msgpack::type::BOOLEAN;
  object.via.boolean = value;
  return object;
}

msgpack::object toWireObject(int32_t value, msgpack::zone& /*zone*/) {
  if (value >= 0) {
    return positiveInteger(static_cast<uint64_t>(value));
  }
  msgpack::object object;
  object.type = msgpack::type::NEGATIVE_INTEGER;
  object.via.i64 = value;
  return object;
}

msgpack::object toWireObject(uint8_t value, msgpack::zone& /*zone*/) {
  return positiveInteger(value);
}

msgpack::object toWireObject(uint32_t value, msgpack::zone& /*zone*/) {
  return positiveInteger(value);
}

msgpack::object toWireObject(uint64_t value, msgpack::zone& /*zone*/) {
  return positiveInteger(value);
}

msgpack::object toWireObject(std::string_view value, msgpack::zone& zone) {
  msgpack::object object;
  object.type = msgpack::type::STR;
  object.via.str.size = msgpack::checked_get_container_size(value.size());
  object.via.str.ptr = copyIntoZone(value.data(), value.size(), zone);
  return object;
}

msgpack::object toWireObject(const std::vector<uint8_t>& bytes, msgpack::zone& zone) {
  msgpack::object object;
  object.type = msgpack::type::BIN;
  object.via.bin.size = msgpack::checked_get_container_size(bytes.size());
  object.via.bin.ptr =
      copyIntoZone(reinterpret_cast<const char*>(bytes.data()), bytes.size(), zone);
  return object;
}

msgpack::object toWireObject(WireFloatRun run, msgpack::zone& /*zone*/) {
  return rpc::internal::float_run_object(run.values.data(),
                                         msgpack::checked_get_container_size(run.values.size()));
}

msgpack::object toWireObject(WireBytesView view, msgpack::zone& /*zone*/) {
  return rpc::internal::borrowed_bin_object(reinterpret_cast<const char*>(view.bytes.data()),
                                            msgpack::checked_get_container_size(view.bytes.size()));
}

void encodeSharedFloats(const SharedImagePixels& pixels, const WireParallelFor& parallel_for) {
  std::call_once(pixels.encoded_once, [&pixels, &parallel_for] {
    // Five bytes an item: the float 32 tag and the value. Not cleared first: the encoding
    // writes every byte.
    auto encoded = std::make_shared<EncodedFloats>(pixels.floats.size() * 5);
    const float* values = pixels.floats.data();
    char* out = encoded->bytes.get();
    auto encode = [values, out](std::size_t begin, std::size_t end) {
      rpc::internal::encode_float_items(values + begin, end - begin, out + begin * 5);
    };
    if (parallel_for)
      parallel_for(pixels.floats.size(), 1 << 16, encode);
    else
      encode(0, pixels.floats.size());
    pixels.encoded = std::move(encoded);
  });
}

SharedFloatsWireForm::SharedFloatsWireForm(const SharedImagePixels& pixels)
    : pixels_(pixels), form_(std::make_shared<EncodedFloats>(pixels.floats.size() * 5)) {}

SharedFloatsWireForm::~SharedFloatsWireForm() = default;

void SharedFloatsWireForm::encode(std::size_t begin, std::size_t end) const {
  if (form_ == nullptr || begin >= end)
    return;
  char* out = static_cast<EncodedFloats*>(form_.get())->bytes.get();
  rpc::internal::encode_float_items(pixels_.floats.data() + begin, end - begin, out + begin * 5);
}

void SharedFloatsWireForm::publish() {
  std::call_once(pixels_.encoded_once, [this] {
    pixels_.encoded = std::move(form_);
  });
  form_.reset();
}

msgpack::object toWireObject(WireSharedFloats floats, msgpack::zone& zone) {
  const SharedImagePixels& pixels = floats.pixels;
  const uint32_t count = msgpack::checked_get_container_size(pixels.floats.size());
  encodeSharedFloats(pixels, nullptr);
  const auto& encoded = *static_cast<const EncodedFloats*>(pixels.encoded.get());
  return rpc::internal::encoded_run_object(encoded.bytes.get(), encoded.size, count, zone);
}

namespace internal {

msgpack::object makeWireArray(std::size_t size, msgpack::zone& zone) {
  msgpack::object array;
  array.type = msgpack::type::ARRAY;
  array.via.array.size = msgpack::checked_get_container_size(size);
  array.via.array.ptr =
      size == 0 ? nullptr
                : static_cast<msgpack::object*>(zone.allocate_align(
                      sizeof(msgpack::object) * size, MSGPACK_ZONE_ALIGNOF(msgpack::object)));
  return array;
}

}  // namespace internal

WireMapBuilder::WireMapBuilder(msgpack::zone& zone, uint32_t size) : zone_(zone) {
  map_.type = msgpack::type::MAP;
  map_.via.map.size = size;
  map_.via.map.ptr =
      size == 0 ? nullptr
                : static_cast<msgpack::object_kv*>(zone.allocate_align(
                      sizeof(msgpack::object_kv) * size, MSGPACK_ZONE_ALIGNOF(msgpack::object_kv)));
}

msgpack::object_kv& WireMapBuilder::nextSlot() {
  if (filled_ == map_.via.map.size) {
    throw std::logic_error("WireMapBuilder: more fields added than the map was made for");
  }
  return map_.via.map.ptr[filled_++];
}

WireWriter::WireWriter(msgpack::zone& zone, std::size_t expected) : zone_(zone), packer_(*this) {
  grow(expected);
}

// The old block stays in the zone until the reply is gone.
void WireWriter::grow(std::size_t more) {
  const std::size_t capacity = std::max({capacity_ * 2, size_ + more, std::size_t{64}});
  char* bigger = static_cast<char*>(zone_.allocate_no_align(capacity));
  if (size_ > 0) {
    std::memcpy(bigger, bytes_, size_);
  }
  bytes_ = bigger;
  capacity_ = capacity;
}

void WireMapWriter::writeLongHeader(WireWriter& out, uint32_t size) {
  out.packer().pack_map(size);
}

void WireMapWriter::tooManyFields() {
  throw std::logic_error("WireMapWriter: more fields added than the map was made for");
}

void WireMapWriter::tooFewFields() {
  throw std::logic_error("WireMapWriter: a record wrote fewer fields than its map holds");
}

namespace internal {

msgpack::object_handle writtenWireReply(const WireWriter& out,
                                        std::unique_ptr<msgpack::zone> zone) {
  const uint32_t size = msgpack::checked_get_container_size(out.size());
  return msgpack::object_handle(rpc::internal::encoded_value_object(out.data(), size),
                                std::move(zone));
}

}  // namespace internal

msgpack::object WireMapBuilder::build() const {
  if (filled_ != map_.via.map.size) {
    throw std::logic_error("WireMapBuilder: a record packed fewer fields than its map holds");
  }
  return map_;
}

}  // namespace qalt
