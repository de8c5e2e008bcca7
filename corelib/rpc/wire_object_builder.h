#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <msgpack.hpp>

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

// A float list written as one node: its array header and float 32 values packed into the zone
// at once, on the wire the same as the list's element objects, without an object per item. For
// long lists such as image pixels; only the reply writer reads such a node.
struct WireFloatRun {
  const std::vector<float>& values;
};
msgpack::object toWireObject(WireFloatRun run, msgpack::zone& zone);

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
// handed over together with it.
template <typename T>
msgpack::object_handle buildWireReply(const T& result) {
  auto zone = std::make_unique<msgpack::zone>();
  const msgpack::object object = toWireObject(result, *zone);
  return msgpack::object_handle(object, std::move(zone));
}

}  // namespace qalt
