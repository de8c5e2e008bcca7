#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <msgpack.hpp>

namespace qalt {
namespace bench {

// A map entry of a msgpack record; throws std::runtime_error when the record lacks `key`.
inline const msgpack::object& field(const msgpack::object& record, const std::string& key) {
  if (record.type == msgpack::type::MAP) {
    for (uint32_t i = 0; i < record.via.map.size; ++i) {
      const msgpack::object_kv& entry = record.via.map.ptr[i];
      if (entry.key.type == msgpack::type::STR && entry.key.as<std::string>() == key)
        return entry.val;
    }
  }
  throw std::runtime_error("the record has no \"" + key + "\"");
}

// Steady-clock seconds.
inline double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace bench
}  // namespace qalt
