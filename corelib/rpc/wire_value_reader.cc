/*
 * Turns unpacked msgpack objects into C++ scalars and strings, throwing msgpack::type_error when
 * the kind or range does not fit the target. Floating targets go through readNumber, which takes
 * integers and floats alike; integer targets go through readUnsigned, with int32_t handling the
 * negative family first. In each overload the checks come before the assignment, so a refused
 * value leaves `out` as it was.
 */
#include "corelib/rpc/wire_value_reader.h"

#include <limits>

namespace qalt {
namespace {

// An integer of the unsigned family within [0, max]; the negative family only ever holds
// values below zero (the unpacker files the others as positive).
uint64_t readUnsigned(const msgpack::object& value, uint64_t max) {
  // The type is tested first because `via` is a union, and u64 has meaning only for this type.
  // With max 255, 255 passes and 256 throws instead of wrapping to 0.
  if (value.type != msgpack::type::POSITIVE_INTEGER || value.via.u64 > max) {
    throw msgpack::type_error();
  }
  return value.via.u64;
}

double readNumber(const msgpack::object& value) {
  switch (value.type) {
    case msgpack::type::POSITIVE_INTEGER:
      return static_cast<double>(value.via.u64);
    case msgpack::type::NEGATIVE_INTEGER:
      return static_cast<double>(value.via.i64);
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
      // msgpack widens a float 32 to double when unpacking, so both kinds are read from f64.
      return value.via.f64;
    default:
      throw msgpack::type_error();
  }
}

}  // namespace

void readWireValue(const msgpack::object& value, float& out) {
  const double number = readNumber(value);
  // Narrowing a double beyond the float range is undefined, so the infinity is made here.
  constexpr double kMax = std::numeric_limits<float>::max();
  // NaN fails both comparisons and reaches the plain cast, which keeps it NaN; 1e39 becomes
  // infinity here.
  if (number > kMax) {
    out = std::numeric_limits<float>::infinity();
  } else if (number < -kMax) {
    out = -std::numeric_limits<float>::infinity();
  } else {
    out = static_cast<float>(number);
  }
}

void readWireValue(const msgpack::object& value, double& out) {
  out = readNumber(value);
}

void readWireValue(const msgpack::object& value, bool& out) {
  if (value.type != msgpack::type::BOOLEAN) {
    throw msgpack::type_error();
  }
  out = value.via.boolean;
}

void readWireValue(const msgpack::object& value, int32_t& out) {
  if (value.type == msgpack::type::NEGATIVE_INTEGER) {
    if (value.via.i64 < std::numeric_limits<int32_t>::min() ||
        value.via.i64 > std::numeric_limits<int32_t>::max()) {
      throw msgpack::type_error();
    }
    out = static_cast<int32_t>(value.via.i64);
    return;
  }
  // Zero and above: 2147483647 passes, 2147483648 throws.
  out = static_cast<int32_t>(readUnsigned(value, std::numeric_limits<int32_t>::max()));
}

void readWireValue(const msgpack::object& value, uint8_t& out) {
  out = static_cast<uint8_t>(readUnsigned(value, std::numeric_limits<uint8_t>::max()));
}

void readWireValue(const msgpack::object& value, uint16_t& out) {
  out = static_cast<uint16_t>(readUnsigned(value, std::numeric_limits<uint16_t>::max()));
}

void readWireValue(const msgpack::object& value, uint32_t& out) {
  out = static_cast<uint32_t>(readUnsigned(value, std::numeric_limits<uint32_t>::max()));
}

void readWireValue(const msgpack::object& value, uint64_t& out) {
  out = readUnsigned(value, std::numeric_limits<uint64_t>::max());
}

void readWireValue(const msgpack::object& value, std::string& out) {
  if (value.type == msgpack::type::STR) {
    // The length comes from the object, so zero bytes inside the text are kept.
    out.assign(value.via.str.ptr, value.via.str.size);
  } else if (value.type == msgpack::type::BIN) {
    out.assign(value.via.bin.ptr, value.via.bin.size);
  } else {
    throw msgpack::type_error();
  }
}

}  // namespace qalt
