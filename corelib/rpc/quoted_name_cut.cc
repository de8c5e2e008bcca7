#include "corelib/rpc/quoted_name_cut.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "mprpc/utf8_text.h"

namespace qalt {

namespace {

// The strings of `root` too long to quote whole, longest first. Walked with a stack of its own:
// a client decides how deep the parameters nest.
std::vector<std::string_view> longStrings(const msgpack::object& root, std::size_t longest) {
  std::vector<std::string_view> found;
  std::vector<const msgpack::object*> pending = {&root};
  while (!pending.empty()) {
    const msgpack::object& value = *pending.back();
    pending.pop_back();
    switch (value.type) {
      case msgpack::type::STR:
      case msgpack::type::BIN: {
        const std::size_t size = value.via.str.size;
        if (size > rpc::kMaxQuotedNameBytes && size <= longest) {
          found.emplace_back(value.via.str.ptr, size);
        }
        break;
      }
      case msgpack::type::ARRAY:
        for (uint32_t i = 0; i < value.via.array.size; ++i) {
          pending.push_back(&value.via.array.ptr[i]);
        }
        break;
      case msgpack::type::MAP:
        for (uint32_t i = 0; i < value.via.map.size; ++i) {
          pending.push_back(&value.via.map.ptr[i].key);
          pending.push_back(&value.via.map.ptr[i].val);
        }
        break;
      default:
        break;
    }
  }
  // Longer first, so that a long string holding a shorter one is cut whole.
  std::stable_sort(found.begin(), found.end(), [](std::string_view a, std::string_view b) {
    return a.size() > b.size();
  });
  return found;
}

}  // namespace

std::string cutQuotedNames(std::string text, const msgpack::object& params) {
  for (std::string_view name : longStrings(params, text.size())) {
    std::string cut;
    for (std::size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + cut.size())) {
      if (cut.empty()) {
        cut = rpc::quotable_name(name);
      }
      text.replace(at, name.size(), cut);
    }
  }
  return text;
}

}  // namespace qalt
