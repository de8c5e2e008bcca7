// The server's own decoding of small requests must give the tree msgpack's decoder gives for the
// same bytes, and refuse what it refuses: each form of every type, values that fit a smaller
// form, random trees, nesting at and past the depth limit, cut-off and malformed bytes; decoded
// as it is framed, a value ends where the framing scanner ends it.
#include "mprpc/small_tree_decoder.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "mprpc/message_scanner.h"

namespace rpc::internal {
namespace {

// Both decoders and the framing scanner get this same limit, so the nesting cases below, built
// from kDepth and kDepth + 1, straddle the same edge for each of them.
constexpr std::size_t kDepth = 32;

// The two trees, value for value; floats by their bits.
void expect_same(const msgpack::object& a, const msgpack::object& b, const std::string& at) {
  // Checked first, because the type says which member of the via union may be read.
  ASSERT_EQ(a.type, b.type) << at;
  switch (a.type) {
    case msgpack::type::NIL:
      break;
    case msgpack::type::BOOLEAN:
      EXPECT_EQ(a.via.boolean, b.via.boolean) << at;
      break;
    case msgpack::type::POSITIVE_INTEGER:
      EXPECT_EQ(a.via.u64, b.via.u64) << at;
      break;
    case msgpack::type::NEGATIVE_INTEGER:
      EXPECT_EQ(a.via.i64, b.via.i64) << at;
      break;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
      // msgpack keeps both float widths as a double in f64. Comparing bytes lets a NaN equal
      // itself, which == would deny, and tells minus zero from zero, which == would not.
      EXPECT_EQ(std::memcmp(&a.via.f64, &b.via.f64, sizeof(double)), 0) << at;
      break;
    case msgpack::type::STR:
    case msgpack::type::BIN:
      ASSERT_EQ(a.via.str.size, b.via.str.size) << at;
      EXPECT_EQ(std::string(a.via.str.ptr, a.via.str.size),
                std::string(b.via.str.ptr, b.via.str.size))
          << at;
      break;
    case msgpack::type::EXT:
      ASSERT_EQ(a.via.ext.size, b.via.ext.size) << at;
      // The size of an extension leaves out its type byte, which lies at ptr ahead of the data.
      // The + 1 takes it into the comparison, so extensions with equal data but different types
      // differ.
      EXPECT_EQ(std::string(a.via.ext.ptr, a.via.ext.size + 1),
                std::string(b.via.ext.ptr, b.via.ext.size + 1))
          << at;
      break;
    case msgpack::type::ARRAY:
      // Must stop here on a mismatch: the loop indexes both arrays by the size of a.
      ASSERT_EQ(a.via.array.size, b.via.array.size) << at;
      for (std::uint32_t i = 0; i < a.via.array.size; ++i) {
        expect_same(a.via.array.ptr[i], b.via.array.ptr[i], at + "[" + std::to_string(i) + "]");
      }
      break;
    case msgpack::type::MAP:
      ASSERT_EQ(a.via.map.size, b.via.map.size) << at;
      // Pairs are compared by position, not looked up by key, so order counts and duplicate keys
      // must be kept by both decoders.
      for (std::uint32_t i = 0; i < a.via.map.size; ++i) {
        const std::string entry = at + "{" + std::to_string(i) + "}";
        expect_same(a.via.map.ptr[i].key, b.via.map.ptr[i].key, entry + "key");
        expect_same(a.via.map.ptr[i].val, b.via.map.ptr[i].val, entry + "value");
      }
      break;
  }
}

// What each decoder makes of the bytes: its tree, or that it refused them.
struct outcome {
  bool refused = false;
  // Stays nil after a refusal, so look at refused before using it. Arrays and maps in it point
  // into the zone passed to the decoder, which has to outlive this outcome.
  msgpack::object tree;
};

outcome msgpack_decodes(msgpack::zone& zone, const std::string& bytes) {
  // The five sizes cap array, map, string, binary and extension at 1048576 each, far above what
  // the accepted cases here hold; the last argument caps nesting.
  const msgpack::unpack_limit limit(1u << 20, 1u << 20, 1u << 20, 1u << 20, 1u << 20, kDepth);
  outcome result;
  try {
    std::size_t offset = 0;
    bool referenced = false;
    result.tree = msgpack::unpack(zone, bytes.data(), bytes.size(), offset, referenced, nullptr,
                                  nullptr, limit);
  } catch (const msgpack::unpack_error&) {
    // Truncated input, a bad type byte and an exceeded limit all arrive as types derived from
    // unpack_error. An exception of another kind is not caught and fails the test.
    result.refused = true;
  }
  return result;
}

outcome ours_decodes(msgpack::zone& zone, const std::string& bytes) {
  outcome result;
  try {
    result.tree = decode_small_tree(zone, bytes.data(), bytes.size(), kDepth);
  } catch (const msgpack::unpack_error&) {
    result.refused = true;
  }
  return result;
}

void expect_decoded_alike(const std::string& bytes, const std::string& what) {
  SCOPED_TRACE(what);
  // One zone for each decoder, declared ahead of the outcomes so that the trees are still alive
  // while they are compared.
  msgpack::zone theirs_zone;
  msgpack::zone ours_zone;
  const outcome theirs = msgpack_decodes(theirs_zone, bytes);
  const outcome ours = ours_decodes(ours_zone, bytes);
  // Agreement is what is tested, so two refusals pass with nothing more to compare. No case states
  // by itself whether its bytes should be accepted; msgpack's answer decides.
  ASSERT_EQ(ours.refused, theirs.refused);
  if (!ours.refused) {
    expect_same(ours.tree, theirs.tree, "root");
  }
}

// Two digits make one byte, so "93c0" gives 0x93 0xc0. An odd last digit is dropped silently, and
// stoi throws if a pair does not start with a hex digit.
std::string hex(const std::string& digits) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Each form of every type, as hex digits.
std::vector<std::pair<const char*, const char*>> every_form() {
  // Each entry must be exactly one complete value, since the framing test also cuts it at every
  // length. Most wrap their forms in an array: 93 c0 c2 c3 is an array of three items. Literals
  // split over lines are joined before decoding, so a split may fall inside a byte. Forms wider
  // than needed are deliberate, such as d2 00010000 for 65536, which also fits an unsigned form.
  return {
      {"nil, false, true", "93c0c2c3"},
      {"fixints", "94007fe0ff"},
      {"unsigned forms", "94cc01cd0102ce01020304cfffffffffffffffff"},
      {"signed forms of negative values", "94d080d18000d280000000d38000000000000000"},
      {"signed forms of values that fit unsigned", "95d000d001d10100d200010000d3000000000000002a"},
      {"float 32: one, a signalling NaN, minus zero", "93ca3f800000ca7fa00001ca80000000"},
      {"float 64", "92cb3ff0000000000000cbfff8000000000000"},
      {"strings of each header, empty ones too",
       "96a0a3616263d900d903616263da0000da0002"
       "6869"},
      {"binaries of each size field", "94c400c40201ffc5000103c60000000100"},
      {"fixed extensions",
       "95d401aad50201"
       "02d6030102030"
       "4d7040102030405060708d805000102030405060708090a0b0c0d0e0f"},
      {"sized extensions, an empty one too", "93c70007c70308616263c8000109ff"},
      {"arrays and maps of each header, empty ones too", "9690dc0000dc0002010280de0000de000101c0"},
      {"a map with containers for keys and values", "82920102a17881a179c3c0"},
      {"a request",
       "940001b2"
       "6765744d756c7469726f746f72537461746591a0"},
  };
}

TEST(SmallTreeDecoder, EveryFormDecodesAsMsgpackDecodesIt) {
  for (const auto& [what, digits] : every_form()) {
    expect_decoded_alike(hex(digits), what);
  }
}

// Decoded as it is framed, a value takes the bytes and counts the values the scanner frames,
// leaves what follows it, and is found to go on while any of it is cut off.
TEST(SmallTreeDecoder, AValueDecodedAsItIsFramedEndsWhereTheScannerEndsIt) {
  const message_scanner::limits limits{1u << 20, 1u << 20, kDepth};
  for (const auto& [what, digits] : every_form()) {
    SCOPED_TRACE(what);
    const std::string value = hex(digits);
    message_scanner scanner(limits);
    ASSERT_EQ(scanner.scan(value.data(), value.size()), message_scanner::status::complete);
    // 94 announces four items and only one follows, so a decoder that ran past the first value
    // would meet an unfinished one.
    const std::string followed = value + hex("9400");  // the next request begun
    msgpack::zone zone;
    small_tree_prefix decoded;
    ASSERT_TRUE(decode_small_tree_prefix(zone, followed.data(), followed.size(), kDepth, decoded));
    EXPECT_EQ(decoded.used, scanner.size());
    EXPECT_EQ(decoded.values, scanner.elements());
    msgpack::zone theirs_zone;
    expect_same(decoded.root, msgpack_decodes(theirs_zone, value).tree, "root");
    // Starts at 0, so empty input is covered, and stops one byte short of the whole value. Each
    // cut must return false: nothing here catches an exception, so a throw would fail the test
    // too.
    for (std::size_t cut = 0; cut < value.size(); ++cut) {
      msgpack::zone cut_zone;
      small_tree_prefix partial;
      EXPECT_FALSE(decode_small_tree_prefix(cut_zone, value.data(), cut, kDepth, partial))
          << "cut at " << cut;
    }
  }
}

// Random trees as msgpack's packer writes them, of every type.
TEST(SmallTreeDecoder, RandomTreesDecodeAsMsgpackDecodesThem) {
  // The fixed seed repeats the same trees on each run of a build, so the tree number in a failure
  // is enough to find it again.
  std::mt19937 random(65);
  // Declared before it is assigned, so that the lambda can capture it by reference and call
  // itself.
  std::function<void(msgpack::packer<msgpack::sbuffer>&, int)> pack_value;
  pack_value = [&](msgpack::packer<msgpack::sbuffer>& out, int depth) {
    // Kinds 10 and 11 are the containers. They are drawn only at depths 0 to 3, which ends the
    // recursion and keeps nesting to four containers, well below kDepth.
    const int kind = static_cast<int>(random() % (depth < 4 ? 12 : 10));
    // Lengths run from 0 to 39, on both sides of 31, the longest string whose size fits in the
    // header byte.
    const std::string text(random() % 40, static_cast<char>('a' + random() % 26));
    switch (kind) {
      case 0:
        out.pack_nil();
        break;
      case 1:
        random() % 2 ? out.pack_true() : out.pack_false();
        break;
      case 2:
        // A 32-bit draw shifted left by 0 to 32 still fits 64 bits, and spreads the values over
        // the wider integer forms.
        out.pack(static_cast<std::uint64_t>(random()) << (random() % 33));
        break;
      case 3:
        out.pack(-static_cast<std::int64_t>(random() >> (random() % 32)));
        break;
      case 4: {
        // Arbitrary bits can give infinities, NaNs and denormals as well as ordinary numbers.
        const std::uint32_t bits = static_cast<std::uint32_t>(random());
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        out.pack_float(value);
        break;
      }
      case 5:
        out.pack_double(static_cast<double>(random()) / 7.0 - 1e6);
        break;
      case 6:
        out.pack(text);
        break;
      case 7:
        out.pack_bin(static_cast<std::uint32_t>(text.size()));
        out.pack_bin_body(text.data(), static_cast<std::uint32_t>(text.size()));
        break;
      case 8:
        // The type byte covers -128 to 127. Lengths 1, 2, 4, 8 and 16 take the fixed forms, others
        // the form with a size field.
        out.pack_ext(text.size(), static_cast<std::int8_t>(random() % 256 - 128));
        out.pack_ext_body(text.data(), static_cast<std::uint32_t>(text.size()));
        break;
      case 9:
        // Gives -32 to 31; -32 is the lowest value that fits in a single byte.
        out.pack(static_cast<std::int64_t>(random() % 64) - 32);
        break;
      case 10: {
        const std::uint32_t items = random() % 5;
        out.pack_array(items);
        for (std::uint32_t i = 0; i < items; ++i) {
          pack_value(out, depth + 1);
        }
        break;
      }
      default: {
        const std::uint32_t pairs = random() % 4;
        out.pack_map(pairs);
        // Keys and values alternate in the stream, so two pairs take four calls, and a key can be
        // of any kind, containers included.
        for (std::uint32_t i = 0; i < 2 * pairs; ++i) {
          pack_value(out, depth + 1);
        }
        break;
      }
    }
  };
  for (int tree = 0; tree < 300; ++tree) {
    msgpack::sbuffer bytes;
    msgpack::packer<msgpack::sbuffer> out(bytes);
    pack_value(out, 0);
    expect_decoded_alike(std::string(bytes.data(), bytes.size()), "tree " + std::to_string(tree));
  }
}

TEST(SmallTreeDecoder, RefusesWhatMsgpackRefuses) {
  // innermost must itself be a container, as it counts as the last level: nested(32, 91 01) is 31
  // arrays around one more. levels must be at least 1, or levels - 1 wraps around.
  const auto nested = [](std::size_t levels, const std::string& innermost) {
    std::string bytes(levels - 1, '\x91');  // arrays of one item around the last
    return bytes + innermost;
  };
  // Maps of one pair, each the value of the one around it.
  const auto maps = [](std::size_t levels) {
    std::string bytes;
    for (std::size_t i = 0; i < levels; ++i) {
      // A map of one pair and its key, the empty string; whatever is appended next becomes the
      // value.
      bytes += "\x81\xa0";
    }
    // The innermost value is the integer 0, a zero byte. It is built by count because appending
    // the literal "\0" would add nothing.
    return bytes + std::string(1, '\0');
  };
  // Cases at the limit stand beside those one past it, so a check that is off by one shows on
  // either side. The two announced counts, 0x7fffffff, are also above the 1048576 allowed to
  // msgpack.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nesting at the limit", nested(kDepth, hex("9101"))},
      {"nesting past the limit", nested(kDepth + 1, hex("9101"))},
      {"an empty array past the limit", nested(kDepth + 1, hex("90"))},
      {"an empty map past the limit", nested(kDepth + 1, hex("80"))},
      {"maps nested past the limit", maps(kDepth + 1)},
      {"maps nested at the limit", maps(kDepth)},
      {"a byte that starts no value", hex("9201c1")},
      {"an array cut short", hex("9301")},
      {"a string cut short", hex("a5616263")},
      {"a size field cut short", hex("da00")},
      {"an array announcing more items than bytes", hex("dd7fffffff")},
      {"a map announcing more pairs than bytes", hex("df7fffffff00")},
      {"an extension cut short", hex("d701020304")},
  };
  for (const auto& [what, bytes] : cases) {
    expect_decoded_alike(bytes, what);
  }
}

}  // namespace
}  // namespace rpc::internal
