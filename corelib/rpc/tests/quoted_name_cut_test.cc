/*
 * Checks that cutQuotedNames shortens the over-long strings of a call where a message quotes them.
 * Each table row packs its parameters with params and compares the whole resulting text, so
 * fitting or unquoted strings must leave it unchanged. The second test feeds it extreme nesting.
 */
#include "corelib/rpc/quoted_name_cut.h"

#include <string>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "mprpc/utf8_text.h"

namespace qalt {
namespace {

constexpr std::size_t kMax = rpc::kMaxQuotedNameBytes;

// The parameters as a request carries them.
template <typename... T>
msgpack::object_handle params(const T&... values) {
  msgpack::sbuffer buffer;
  // A tuple packs as an array, so params(true, "a") becomes [true, "a"] and a single argument
  // still sits in an array of one.
  msgpack::pack(buffer, std::make_tuple(values...));
  // Without a reference function, unpack copies strings into the zone the handle owns, so the
  // result outlives buffer.
  return msgpack::unpack(buffer.data(), buffer.size());
}

TEST(CutQuotedNames, LongStringsOfTheCallAreCutWhereverTheyAreQuoted) {
  const std::string long_name(kMax + 1, 'v');
  const std::string longer(3 * kMax, 'w');
  const std::string whole(kMax, 's');
  // The dots come on top of the limit: long_name, one byte over it, turns into kMax + 3 bytes.
  const std::string cut_long = std::string(kMax, 'v') + "...";
  const std::string cut_longer = std::string(kMax, 'w') + "...";
  struct Case {
    const char* name;
    msgpack::object_handle call;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"a bare argument, quoted twice", params(true, long_name),
       "No vehicle '" + long_name + "' (asked for '" + long_name + "')",
       "No vehicle '" + cut_long + "' (asked for '" + cut_long + "')"},
      {"inside a record's field and a list",
       params(std::map<std::string, std::string>{{"camera_name", long_name}},
              std::vector<std::string>{"a", longer}),
       "cameras " + longer + " and " + long_name, "cameras " + cut_longer + " and " + cut_long},
      {"a map key", params(std::map<std::string, int>{{long_name, 1}}), "key " + long_name,
       "key " + cut_long},
      // The longer string holds the shorter one: it is cut whole, first.
      {"a long string inside a longer one", params(long_name, long_name + "tail"),
       "name " + long_name + "tail", "name " + cut_long},
      {"a string that fits is left alone", params(whole), "name " + whole, "name " + whole},
      {"a long string not quoted", params(long_name), "nothing quoted", "nothing quoted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cutQuotedNames(c.text, c.call.get()), c.expected);
  }
}

TEST(CutQuotedNames, DeeplyNestedParametersAreWalkedWithoutRecursion) {
  // A client chooses the depth: a hundred thousand nested arrays around a long name.
  const std::string long_name(kMax * 2, 'n');
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> packer(buffer);
  constexpr int kDepth = 100000;
  for (int i = 0; i < kDepth; ++i) {
    // Writes only a header announcing one element, so the next header, and in the end long_name,
    // becomes that element.
    packer.pack_array(1);
  }
  packer.pack(long_name);
  // The last limit is the depth: set below the nesting made here, it would make unpack throw
  // before cutQuotedNames is reached.
  msgpack::unpack_limit limit(kDepth + 1, 1, 1 << 20, 1 << 20, 1 << 20, kDepth + 2);
  const msgpack::object_handle call =
      msgpack::unpack(buffer.data(), buffer.size(), nullptr, nullptr, limit);
  EXPECT_EQ(cutQuotedNames("x " + long_name, call.get()), "x " + std::string(kMax, 'n') + "...");
}

}  // namespace
}  // namespace qalt
