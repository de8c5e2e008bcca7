#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <msgpack.hpp>

#include "corelib/api/image_result.h"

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

// The reply of a call with a result: the whole tree built into a zone made for this one call,
// handed over together with it. The result itself is kept in the zone, so the tree may read
// its lists in place.
template <typename T>
msgpack::object_handle buildWireReply(T result) {
  auto zone = std::make_unique<msgpack::zone>();
  auto kept = std::make_unique<T>(std::move(result));
  const T& record = *kept;
  zone->push_finalizer(std::move(kept));
  const msgpack::object object = toWireObject(record, *zone);
  return msgpack::object_handle(object, std::move(zone));
}

}  // namespace qalt
