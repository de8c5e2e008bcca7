#include "mprpc/object_writer.h"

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
    std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(buffer.data()[i]));
    hex += digits;
  }
  return hex;
}

msgpack::object float32(float value) {
  msgpack::object object;
  object.type = msgpack::type::FLOAT32;
  object.via.f64 = value;
  return object;
}

TEST(ObjectWriter, FloatsKeepTheirWidthAndEverythingElseItsSmallestForm) {
  msgpack::zone zone;
  msgpack::object list = msgpack::object(std::vector<int>{0, 0}, zone);
  list.via.array.ptr[0] = float32(-2.0f);
  list.via.array.ptr[1] = msgpack::object(std::numeric_limits<double>::quiet_NaN());
  msgpack::object mixed = msgpack::object(std::vector<int>{0, 5, 0}, zone);
  mixed.via.array.ptr[0] = float32(1.0f);
  mixed.via.array.ptr[2] = msgpack::object(2.0);
  // More floats than one write block holds.
  msgpack::object long_run = msgpack::object(std::vector<int>(1000), zone);
  std::string long_run_bytes = "dc03e8";
  for (std::uint32_t i = 0; i < 1000; ++i) {
    long_run.via.array.ptr[i] = float32(1.0f);
    long_run_bytes += "ca3f800000";
  }
  msgpack::object map = msgpack::object(std::map<std::string, int>{{"a", 0}}, zone);
  map.via.map.ptr[0].val = float32(0.0f);
  // Bytes packed already go out as they stand, also between floats of a run and as a map value.
  static const char kPacked[] = "\x92\x01\xc3";
  const msgpack::object packed = prepacked_object(kPacked, 3);
  msgpack::object around = msgpack::object(std::vector<int>{0, 0, 0}, zone);
  around.via.array.ptr[0] = float32(1.0f);
  around.via.array.ptr[1] = packed;
  around.via.array.ptr[2] = float32(1.0f);
  msgpack::object packed_map = msgpack::object(std::map<std::string, int>{{"a", 0}}, zone);
  packed_map.via.map.ptr[0].val = packed;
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
      {"packed bytes", packed, "9201c3"},
      {"packed bytes between floats", around, "93ca3f8000009201c3ca3f800000"},
      {"packed bytes as a map value", packed_map, "81a1619201c3"},
      {"no packed bytes", prepacked_object(nullptr, 0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    msgpack::sbuffer out;
    write_object(out, c.object);
    EXPECT_EQ(hex_of(out), c.bytes);
    EXPECT_GE(written_size_bound(c.object), out.size());
  }
}

TEST(ObjectWriter, ResponsesWriteTheirResultWithIt) {
  msgpack::sbuffer out;
  pack_response(out, 7, msgpack::object(), float32(1.0f));
  EXPECT_EQ(hex_of(out), "940107c0ca3f800000");
}

}  // namespace
}  // namespace rpc::internal
