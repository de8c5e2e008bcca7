#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <msgpack.hpp>

namespace qalt {

// How request values become fields, list elements and bare arguments. Every refusal throws
// msgpack::type_error, which the server answers as "bad cast"; nil is refused by every kind.
//
// float, double: any integer, float 32 or float 64 (a float beyond single range becomes an
//   infinity of its sign); integers: only integers within the width, never a float; bool: only
//   true or false; string: str or bin, byte for byte.
void readWireValue(const msgpack::object& value, float& out);
void readWireValue(const msgpack::object& value, double& out);
void readWireValue(const msgpack::object& value, bool& out);
void readWireValue(const msgpack::object& value, int32_t& out);
void readWireValue(const msgpack::object& value, uint8_t& out);
void readWireValue(const msgpack::object& value, uint16_t& out);
void readWireValue(const msgpack::object& value, uint32_t& out);
void readWireValue(const msgpack::object& value, uint64_t& out);
void readWireValue(const msgpack::object& value, std::string& out);

// A record: its own `unpack`, which reads a map by key into the record as it stands.
template <typename Record, typename = decltype(std::declval<Record&>().unpack(
                               std::declval<const msgpack::object&>()))>
void readWireValue(const msgpack::object& value, Record& out) {
  out.unpack(value);
}

// A list: only an array; the list gets one element per array element, each starting at the
// element type's default, read in order. The first refused element fails the whole list.
template <typename T>
void readWireValue(const msgpack::object& value, std::vector<T>& out) {
  if (value.type != msgpack::type::ARRAY) {
    throw msgpack::type_error();
  }
  out.assign(value.via.array.size, T{});
  for (uint32_t i = 0; i < value.via.array.size; ++i) {
    readWireValue(value.via.array.ptr[i], out[i]);
  }
}

}  // namespace qalt
