#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include <msgpack.hpp>

#include "corelib/rpc/wire_value_reader.h"

namespace qalt {

// The pairs of one request map, indexed by key for reading a record. Keys are text when they are
// str or bin, compared byte for byte (so case-sensitively); a pair whose key is of any other
// kind is left out, like a key no field names. Of a repeated key the first pair counts. Values
// are only looked at when a field asks for them, so pairs no field names are never examined.
// Holds pointers into the map, which must outlive the table.
class WireKeyTable {
 public:
  // Throws msgpack::type_error when `value` is not a map.
  explicit WireKeyTable(const msgpack::object& value);

  // The value under `key`, or null when the map has none.
  const msgpack::object* find(std::string_view key) const;

  // Reads the value under `key` into `field` by the field's rules; leaves `field` as it is when
  // the key is absent.
  template <typename T>
  void read(std::string_view key, T& field) const {
    if (const msgpack::object* value = find(key)) {
      readWireValue(*value, field);
    }
  }

 private:
  std::vector<std::pair<std::string_view, const msgpack::object*>> entries_;  // sorted, distinct
};

}  // namespace qalt
