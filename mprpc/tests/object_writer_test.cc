/*
 * Compares the bytes that the project's own msgpack writer produces with fixed hex strings, with
 * msgpack's packer and with each other. Single objects go through write_object, whole responses
 * through pack_response. The latter writes either to a plain buffer or to a gathered reply, which
 * hands out its content as a list of views. Joining those views in order must give the same bytes
 * as the plain buffer, whatever the reply holds and however often it was moved.
 */
#include "mprpc/object_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "mprpc/protocol.h"

namespace rpc::internal {
namespace {

std::string hex_of(const msgpack::sbuffer& buffer) {
  std::string hex;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    char digits[3];
    // Room for two digits and the terminating nul. The cast matters where char is signed: 0xca
    // would otherwise widen to ffffffca and be cut to ff.
    std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(buffer.data()[i]));
    hex += digits;
  }
  return hex;
}

// The union holds floats of both widths in its double member, so the type tag alone tells the
// writer to put out four bytes and not eight.
msgpack::object float32(float value) {
  msgpack::object object;
  object.type = msgpack::type::FLOAT32;
  object.via.f64 = value;
  return object;
}

TEST(ObjectWriter, FloatsKeepTheirWidthAndEverythingElseItsSmallestForm) {
  msgpack::zone zone;
  // The integers only serve to get an array of the right length from the zone; its elements are
  // then overwritten in place with the floats under test.
  msgpack::object list = msgpack::object(std::vector<int>{0, 0}, zone);
  list.via.array.ptr[0] = float32(-2.0f);
  list.via.array.ptr[1] = msgpack::object(std::numeric_limits<double>::quiet_NaN());
  // The 5 in the middle interrupts the floats, and the two around it differ in width, so the
  // writer has to leave and re-enter its handling of floats within one array.
  msgpack::object mixed = msgpack::object(std::vector<int>{0, 5, 0}, zone);
  mixed.via.array.ptr[0] = float32(1.0f);
  mixed.via.array.ptr[2] = msgpack::object(2.0);
  // More floats than one write block holds.
  msgpack::object long_run = msgpack::object(std::vector<int>(1000), zone);
  // The header of an array with 1000 items: dc, then the count 03e8 in two bytes.
  std::string long_run_bytes = "dc03e8";
  for (std::uint32_t i = 0; i < 1000; ++i) {
    long_run.via.array.ptr[i] = float32(1.0f);
    long_run_bytes += "ca3f800000";
  }
  msgpack::object map = msgpack::object(std::map<std::string, int>{{"a", 0}}, zone);
  map.via.map.ptr[0].val = float32(0.0f);
  // A run read from the floats themselves: the same bytes as one float object per value.
  const float run_values[] = {1.0f, -3.5f};
  std::vector<float> long_values(1000, 1.0f);
  msgpack::object around = msgpack::object(std::vector<int>{0, 5}, zone);
  // A run stands for a whole array, so in this position it adds a nested array with a header of
  // its own: 92 for the outer list, 92 for the run, its two floats, then 05.
  around.via.array.ptr[0] = float_run_object(run_values, 2);
  msgpack::object run_map = msgpack::object(std::map<std::string, int>{{"a", 0}}, zone);
  run_map.via.map.ptr[0].val = float_run_object(run_values, 1);
  // Whole-numbered floats must stay floats: 2.0 gives cb and eight bytes, not the integer 02.
  // Integers, by contrast, take their shortest form, so 200 becomes cc c8 and -1 the single byte
  // ff.
  const struct {
    const char* name;
    msgpack::object object;
    const char* bytes;
  } cases[] = {
      {"whole float 32", float32(1.0f), "ca3f800000"},
      {"fractional float 32", float32(-3.5f), "cac0600000"},
      {"whole float 64", msgpack::object(2.0), "cb4000000000000000"},
      {"floats inside an array", list, "92cac0000000cb7ff8000000000000"},
      {"floats around an integer", mixed, "93ca3f80000005cb4000000000000000"},
      {"a long run of floats", long_run, long_run_bytes.c_str()},
      {"float inside a map", map, "81a161ca00000000"},
      {"unsigned integer", msgpack::object(200), "ccc8"},
      {"negative integer", msgpack::object(-1), "ff"},
      {"64-bit integer", msgpack::object(std::uint64_t{1} << 40), "cf0000010000000000"},
      {"string", msgpack::object(std::string("ab"), zone), "a26162"},
      {"nil", msgpack::object(), "c0"},
      {"a run of floats", float_run_object(run_values, 2), "92ca3f800000cac0600000"},
      {"a long run read in place", float_run_object(long_values.data(), 1000),
       long_run_bytes.c_str()},
      {"an empty run", float_run_object(nullptr, 0), "90"},
      {"a run inside an array", around, "9292ca3f800000cac060000005"},
      {"a run as a map value", run_map, "81a16191ca3f800000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    msgpack::sbuffer out;
    write_object(out, c.object);
    EXPECT_EQ(hex_of(out), c.bytes);
    // The bound may be generous but must never fall below what was written, since a caller may
    // size its room by it.
    EXPECT_GE(written_size_bound(c.object), out.size());
  }
}

TEST(ObjectWriter, ResponsesWriteTheirResultWithIt) {
  msgpack::sbuffer out;
  // In the expected bytes, 94 opens the array of four, 01 is the message type for a response, 07
  // the id and c0 the nil error; the float result follows.
  pack_response(out, 7, msgpack::object(), float32(1.0f));
  EXPECT_EQ(hex_of(out), "940107c0ca3f800000");
}

// A response's header is put by hand: at every width of the id, and with an error or without,
// the same bytes as msgpack's packer gives the array, in a buffer and in a gathered reply.
TEST(ObjectWriter, ResponseHeadersAreThePackersAtEveryIdWidth) {
  msgpack::zone zone;
  const msgpack::object no_error;
  const msgpack::object error("no such vehicle", zone);
  // The ids lie on both sides of each change in width: 127 fits in one byte, 128 needs two, 256
  // three and 65536 five.
  for (const std::uint32_t msgid : {0U, 127U, 128U, 255U, 256U, 65535U, 65536U, 0xffffffffU}) {
    for (const msgpack::object* err : {&no_error, &error}) {
      SCOPED_TRACE(std::to_string(msgid) + (err == &error ? " with an error" : ""));
      // A response carries either an error or a result, and the other of the two is nil.
      const msgpack::object result = err == &error ? msgpack::object() : float32(2.5f);
      msgpack::sbuffer expected;
      msgpack::packer<msgpack::sbuffer> packer(expected);
      packer.pack_array(4).pack(1).pack(msgid).pack(*err).pack(result);
      msgpack::sbuffer out;
      pack_response(out, msgid, *err, result);
      EXPECT_EQ(hex_of(out), hex_of(expected));
      // The array header, the type and the widest id take 1 + 1 + 5 = 7 bytes, so 16 leaves room
      // to spare for them on top of the error and the result.
      gathered_reply gathered(16 + own_size_bound(*err) + own_size_bound(result));
      pack_response(gathered, msgid, *err, result);
      std::vector<asio::const_buffer> views;
      gathered.add_views(views);
      std::string bytes;
      for (const asio::const_buffer& view : views) {
        // Appended with an explicit length because the packed bytes contain zeros, at which a
        // plain C string would stop.
        bytes.append(static_cast<const char*>(view.data()), view.size());
      }
      EXPECT_EQ(bytes, std::string(expected.data(), expected.size()));
    }
  }
}

// A reply gathered from its own bytes and the runs it sends from where they lie is the same
// bytes as one written whole, however many runs it holds, whether its own bytes outgrow what it
// keeps inline or the bound it was given, and after moves (replies queue in vectors).
TEST(ObjectWriter, GatheredRepliesMatchWholeOnesAfterMoves) {
  msgpack::zone zone;
  // A record written as bytes: an array of 799 small integers.
  const std::string encoded = std::string("\xdc\x03\x1f", 3) + std::string(799, '\x01');
  const std::string long_text(300, 'x');
  const std::vector<char> pixels(5000, 7);
  // Builds the array by hand from finished objects. The copy is shallow: the elements still point
  // at the original pixels and text, while the array itself lives in the zone and so outlasts the
  // lambda.
  const auto array_of = [&zone](std::vector<msgpack::object> items) {
    msgpack::object array;
    array.type = msgpack::type::ARRAY;
    array.via.array.size = static_cast<std::uint32_t>(items.size());
    array.via.array.ptr =
        static_cast<msgpack::object*>(zone.allocate_align(sizeof(msgpack::object) * items.size()));
    std::copy(items.begin(), items.end(), array.via.array.ptr);
    return array;
  };
  // Skips the three header bytes and takes a single item, which is a complete value of one byte.
  const msgpack::object record = encoded_value_object(encoded.data() + 3, 1);
  std::vector<msgpack::object> runs;
  // Small integers alternate with the large binary runs, so the reply's own bytes are split into
  // many pieces between the borrowed ones. The text at the end adds 300 bytes more.
  for (int i = 0; i < 6; ++i) {
    runs.push_back(msgpack::object(i));
    runs.push_back(borrowed_bin_object(pixels.data(), static_cast<std::uint32_t>(pixels.size())));
  }
  runs.push_back(msgpack::object(long_text.c_str(), zone));
  // The result to send, and whether the gathered reply is told to expect no bytes of its own.
  struct Case {
    const char* what;
    msgpack::object result;
    bool tight_bound;  // given less room than its own bytes take
  };
  const std::vector<Case> cases = {
      {"a written record",
       encoded_value_object(encoded.data(), static_cast<std::uint32_t>(encoded.size())), false},
      {"a short record", record, false},
      {"own bytes past the inline room", msgpack::object(long_text.c_str(), zone), false},
      {"own bytes past their bound", msgpack::object(long_text.c_str(), zone), true},
      {"more runs than pieces kept inline", array_of(runs), false},
      {"more runs than pieces kept inline, own bytes past their bound", array_of(runs), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    msgpack::sbuffer whole;
    pack_response(whole, 11, msgpack::object(), c.result);
    std::vector<gathered_reply> queued;
    for (int i = 0; i < 3; ++i) {  // the vector grows: the first reply moves twice
      // A bound of 0 is certain to be exceeded, which forces the reply to find more room while it
      // is being written.
      queued.emplace_back(c.tight_bound ? 0 : 16 + own_size_bound(c.result));
      // Each reply is filled before the next one is added, so growth of the vector moves replies
      // that already hold bytes and pieces. Any view left pointing into the old place would show
      // up in the comparison below.
      pack_response(queued.back(), 11, msgpack::object(), c.result);
    }
    for (const gathered_reply& reply : queued) {
      std::vector<asio::const_buffer> views;
      reply.add_views(views);
      std::string bytes;
      for (const asio::const_buffer& view : views) {
        bytes.append(static_cast<const char*>(view.data()), view.size());
      }
      // The size the reply reports must agree with the whole message as well, not only the bytes
      // in its views.
      EXPECT_EQ(reply.size(), whole.size());
      EXPECT_EQ(bytes, std::string(whole.data(), whole.size()));
    }
  }
}

}  // namespace
}  // namespace rpc::internal
