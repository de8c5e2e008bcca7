/*
 * Turns a msgpack map into a sorted list of text keys with pointers to their values, and answers
 * lookups by binary search. The constructor does all the sorting, so find changes nothing.
 */
#include "corelib/rpc/wire_key_table.h"

#include <algorithm>

namespace qalt {
namespace {

bool keyText(const msgpack::object& key, std::string_view& text) {
  if (key.type == msgpack::type::STR) {
    text = std::string_view(key.via.str.ptr, key.via.str.size);
    return true;
  }
  if (key.type == msgpack::type::BIN) {
    text = std::string_view(key.via.bin.ptr, key.via.bin.size);
    return true;
  }
  return false;
}

// Leaves the value pointer out of the order; comparing it too would sort repeated keys by address
// and not by their place in the message.
bool keyLess(const std::pair<std::string_view, const msgpack::object*>& a,
             const std::pair<std::string_view, const msgpack::object*>& b) {
  return a.first < b.first;
}

}  // namespace

WireKeyTable::WireKeyTable(const msgpack::object& value) {
  if (value.type != msgpack::type::MAP) {
    throw msgpack::type_error();
  }
  entries_.reserve(value.via.map.size);
  for (uint32_t i = 0; i < value.via.map.size; ++i) {
    const msgpack::object_kv& pair = value.via.map.ptr[i];
    std::string_view key;
    if (keyText(pair.key, key)) {
      entries_.emplace_back(key, &pair.val);
    }
  }
  // A stable sort keeps repeated keys in wire order, so unique keeps the first of each.
  std::stable_sort(entries_.begin(), entries_.end(), keyLess);
  // unique compares neighbours only, hence the sort first. Keys a, b, a become a, a, b, and the
  // later a is dropped.
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [](const auto& a, const auto& b) {
                               return a.first == b.first;
                             }),
                 entries_.end());
}

const msgpack::object* WireKeyTable::find(std::string_view key) const {
  const auto found =
      std::lower_bound(entries_.begin(), entries_.end(),
                       std::make_pair(key, static_cast<const msgpack::object*>(nullptr)), keyLess);
  // lower_bound may stop at a larger key: with a and c stored, a search for b lands on c, so
  // equality is tested as well.
  if (found == entries_.end() || found->first != key) {
    return nullptr;
  }
  return found->second;
}

}  // namespace qalt
