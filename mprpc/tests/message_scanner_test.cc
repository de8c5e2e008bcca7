/*
 * Checks that the scanner finds where a msgpack value ends without decoding it, and that it turns
 * down oversized or malformed input early. Random values built here byte by byte are scanned whole
 * and in small steps, with msgpack's own unpacker as the reference for the end position. Fixed
 * byte strings then probe both sides of the limits on total bytes, number of values and nesting. A
 * scanner keeps its progress between calls, which are given the message from its first byte each
 * time, and is reset before the next message.
 */
#include "mprpc/message_scanner.h"

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <msgpack.hpp>

namespace rpc::internal {
namespace {

using status = message_scanner::status;

// The limits are total bytes, number of values and levels of nesting, in that order. They lie far
// above what the random generator can produce, so a refusal in those tests is a real failure.
constexpr message_scanner::limits kRoomy{std::size_t{1} << 24, std::size_t{1} << 20, 32};

// Writes the lowest given number of bytes of the value, highest first, as msgpack headers require:
// 1000 in two bytes becomes 03 e8.
void append_big_endian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

void append_random_bytes(std::mt19937& rng, std::string& out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(static_cast<char>(rng() & 0xff));
  }
}

// Writes one random msgpack value, choosing among every header form (the wide forms with small
// sizes too, which msgpack accepts), so that each header layout is walked.
void append_random_value(std::mt19937& rng, int depth, std::string& out) {
  // Kinds 10 to 13 are the containers. From depth 5 on only kinds 0 to 9 can be drawn, which ends
  // the recursion with at most five nested containers.
  const int kind = static_cast<int>(rng() % (depth < 5 ? 14 : 10));
  const std::size_t size = rng() % 40;
  const int width = static_cast<int>(rng() % 3);  // 8, 16 or 32-bit size field
  switch (kind) {
    case 0:  // fixints, nil, bools
      out.push_back(static_cast<char>("\x05\x7f\xe0\xff\xc0\xc2\xc3"[rng() % 7]));
      return;
    case 1: {  // uint 8..64 and int 8..64
      const int exponent = static_cast<int>(rng() % 4);
      // The exponent selects both the type byte and the payload length, so they cannot disagree:
      // exponent 2 gives 0xce or 0xd2 followed by four bytes.
      out.push_back(static_cast<char>((rng() % 2 ? 0xcc : 0xd0) + exponent));
      append_random_bytes(rng, out, std::size_t{1} << exponent);
      return;
    }
    case 2:  // float 32, float 64
      out.push_back(rng() % 2 ? '\xca' : '\xcb');
      // The type byte just written decides the payload length, so no second random draw is needed
      // that might contradict it.
      append_random_bytes(rng, out, out.back() == '\xca' ? 4 : 8);
      return;
    case 3: {  // str
      // The short form keeps the size in five bits, so it is open only to sizes below 32; size 5
      // gives 0xa5. Small sizes also take the wide forms at times.
      if (size < 32 && rng() % 2) {
        out.push_back(static_cast<char>(0xa0 | size));
      } else {
        out.push_back(static_cast<char>(0xd9 + width));
        append_big_endian(out, size, 1 << width);
      }
      append_random_bytes(rng, out, size);
      return;
    }
    case 4:  // bin
      out.push_back(static_cast<char>(0xc4 + width));
      append_big_endian(out, size, 1 << width);
      append_random_bytes(rng, out, size);
      return;
    case 5: {  // fixext 1..16
      const int exponent = static_cast<int>(rng() % 5);
      out.push_back(static_cast<char>(0xd4 + exponent));
      // The extra byte is the extension's type, which comes before the data.
      append_random_bytes(rng, out, 1 + (std::size_t{1} << exponent));
      return;
    }
    case 6:  // ext 8/16/32: size, type, data
      out.push_back(static_cast<char>(0xc7 + width));
      append_big_endian(out, size, 1 << width);
      // The size field counts the data alone, so the type byte has to be added here.
      append_random_bytes(rng, out, 1 + size);
      return;
    case 7:
    case 8:
    case 9:
      out.push_back(static_cast<char>(rng() % 0x80));
      return;
    case 10:
    case 11: {  // array
      const std::size_t items = rng() % 6;
      if (rng() % 2) {
        out.push_back(static_cast<char>(0x90 | items));
      } else {
        out.push_back(rng() % 2 ? '\xdc' : '\xdd');
        // The header byte just pushed tells whether the count takes two bytes or four.
        append_big_endian(out, items, out.back() == '\xdc' ? 2 : 4);
      }
      for (std::size_t i = 0; i < items; ++i) {
        append_random_value(rng, depth + 1, out);
      }
      return;
    }
    default: {  // map
      const std::size_t pairs = rng() % 4;
      if (rng() % 2) {
        out.push_back(static_cast<char>(0x80 | pairs));
      } else {
        out.push_back(rng() % 2 ? '\xde' : '\xdf');
        append_big_endian(out, pairs, out.back() == '\xde' ? 2 : 4);
      }
      // A map's header counts pairs, while its content is a key and a value for each: three pairs
      // mean six values.
      for (std::size_t i = 0; i < 2 * pairs; ++i) {
        append_random_value(rng, depth + 1, out);
      }
      return;
    }
  }
}

TEST(MessageScanner, EndsRandomValuesExactlyWhereMsgpackDoes) {
  // The seed is fixed, so the round named in a failure message can be reproduced.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 2000; ++round) {
    std::string value;
    append_random_value(rng, 0, value);
    // The added bytes open an array of three but hold only two items. A scanner that ran on past
    // the first value would want more input instead of reporting completion.
    std::string stream = value + "\x93\x01\x02";  // the start of the next message
    message_scanner scanner(kRoomy);
    ASSERT_EQ(scanner.scan(stream.data(), stream.size()), status::complete) << "round " << round;
    ASSERT_EQ(scanner.size(), value.size()) << "round " << round;
    std::size_t offset = 0;
    msgpack::unpack(stream.data(), stream.size(), offset);
    EXPECT_EQ(offset, value.size()) << "round " << round;
  }
}

TEST(MessageScanner, ResumesAcrossReadsOfAnySize) {
  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    std::string value;
    append_random_value(rng, 0, value);
    message_scanner scanner(kRoomy);
    std::size_t available = 0;
    while (true) {
      // Each step reveals one to four more bytes, so reads end inside headers, size fields and
      // payloads alike. The scanner is handed the start of the value again with a larger count,
      // not just the new bytes.
      available = std::min(value.size(), available + 1 + rng() % 4);
      const status result = scanner.scan(value.data(), available);
      if (available < value.size()) {
        ASSERT_EQ(result, status::need_more) << "round " << round << " at " << available;
      } else {
        ASSERT_EQ(result, status::complete) << "round " << round;
        EXPECT_EQ(scanner.size(), value.size());
        break;
      }
    }
    // After a reset the old size and position must be gone: a single-byte value completes with
    // size 1.
    scanner.reset();
    EXPECT_EQ(scanner.scan("\xc3", 1), status::complete);
    EXPECT_EQ(scanner.size(), 1u);
  }
}

TEST(MessageScanner, RefusesAHostileHeaderBeforeItsContentArrives) {
  constexpr message_scanner::limits kSmall{1 << 20, 1000, 8};
  struct hostile {
    const char* name;
    std::string bytes;
    status expected;
  };
  // Most entries are bare headers whose announced content never comes, so the verdict has to rest
  // on the header. The 1000 items are refused because the array itself counts as a value, making
  // 1001, and the nine nested arrays exceed the limit of 8.
  const hostile cases[] = {
      {"array of 2^32-1", std::string("\xdd\xff\xff\xff\xff", 5), status::too_large},
      {"map of 2^32-1 pairs", std::string("\xdf\xff\xff\xff\xff", 5), status::too_large},
      {"4 GiB string", std::string("\x91\xdb\xff\xff\xff\xff", 6), status::too_large},
      {"4 GiB bin", std::string("\xc6\xff\xff\xff\xff", 5), status::too_large},
      {"4 GiB ext", std::string("\xc9\xff\xff\xff\xff\x01", 6), status::too_large},
      {"string one byte over the limit", std::string("\xdb\x00\x10\x00\x00", 5), status::too_large},
      {"byte that starts no value", std::string("\x92\x01\xc1", 3), status::malformed},
      {"nine levels of nesting", std::string(9, '\x91') + "\xc0", status::too_large},
      {"1000 items and their array", std::string("\xdc\x03\xe8", 3), status::too_large},
  };
  for (const hostile& c : cases) {
    message_scanner scanner(kSmall);
    EXPECT_EQ(scanner.scan(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
    // The verdict stands however much more arrives.
    EXPECT_EQ(scanner.scan(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
  }
}

TEST(MessageScanner, AcceptsValuesRightAtTheLimits) {
  constexpr message_scanner::limits kSmall{1 << 20, 1000, 8};
  const std::string deepest = std::string(8, '\x91') + "\xc0";
  std::string widest("\xdc\x03\xe7", 3);  // 999 items and their array: 1000 values
  widest.append(999, '\x01');
  // The size field 0x000ffffb is 1048571, and the five header bytes bring the total to 1048576,
  // exactly the byte limit.
  std::string longest("\xdb\x00\x0f\xff\xfb", 5);  // with its header exactly 1 MiB
  longest.append((1 << 20) - 5, 'x');
  // Depth counts open containers only: siblings of the deepest container do not add up.
  std::string siblings("\x9f", 1);
  // The outer array and seven nested ones make 8 open levels, the limit. The empty array inside
  // them must therefore not count as a further level, and each of the 15 branches must give its
  // levels back when it closes.
  for (int i = 0; i < 15; ++i) {
    siblings += std::string(7, '\x91') + "\x90";
  }
  const std::string* values[] = {&deepest, &widest, &longest, &siblings};
  for (const std::string* value : values) {
    message_scanner scanner(kSmall);
    EXPECT_EQ(scanner.scan(value->data(), value->size()), status::complete);
    EXPECT_EQ(scanner.size(), value->size());
  }
}

}  // namespace
}  // namespace rpc::internal
