// Runs the shared table of calls through the C++ client; the Python client runs the same table
// against the same methods, so both must get identical answers.
#include <cstdio>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>

#include "mprpc/client.h"
#include "mprpc/server.h"
#include "mprpc/tests/test_methods.h"

namespace rpc {
namespace {

using nlohmann::json;

// JSON has no bytes; the table writes a bin value as {"$bin": "<hex>"}.
msgpack::object to_msgpack(const json& value, msgpack::zone& zone) {
  switch (value.type()) {
    case json::value_t::null:
      return msgpack::object();
    case json::value_t::boolean:
      return msgpack::object(value.get<bool>());
    // The JSON parser gives integers of zero or more this type, so the signed case below is met by
    // negative numbers.
    case json::value_t::number_unsigned:
      return msgpack::object(value.get<std::uint64_t>());
    case json::value_t::number_integer:
      return msgpack::object(value.get<std::int64_t>());
    case json::value_t::number_float:
      return msgpack::object(value.get<double>());
    case json::value_t::string:
      // Copied into the zone, because the string is a temporary that ends with this statement.
      return msgpack::object(value.get<std::string>(), zone);
    case json::value_t::array: {
      msgpack::object array;
      array.type = msgpack::type::ARRAY;
      array.via.array.size = static_cast<std::uint32_t>(value.size());
      array.via.array.ptr = static_cast<msgpack::object*>(
          zone.allocate_align(sizeof(msgpack::object) * value.size()));
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Children are built in the same zone as their parent, so one zone keeps the whole tree
        // alive.
        array.via.array.ptr[i] = to_msgpack(value[i], zone);
      }
      return array;
    }
    default: {
      // Only an object with "$bin" as its sole key stands for bytes; with a second key beside it,
      // it is sent as an ordinary map.
      if (value.size() == 1 && value.contains("$bin")) {
        const std::string hex = value["$bin"].get<std::string>();
        std::vector<unsigned char> bytes;
        // Two digits make a byte: "0aff" gives 10 and 255. Adding to `i` rather than subtracting
        // from the size keeps an empty string from wrapping round.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
          bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        // msgpack turns a vector of unsigned char into a BIN value, not an array of integers.
        return msgpack::object(bytes, zone);
      }
      msgpack::object map;
      map.type = msgpack::type::MAP;
      map.via.map.size = static_cast<std::uint32_t>(value.size());
      map.via.map.ptr = static_cast<msgpack::object_kv*>(
          zone.allocate_align(sizeof(msgpack::object_kv) * value.size()));
      std::size_t i = 0;
      for (const auto& [key, item] : value.items()) {
        map.via.map.ptr[i].key = msgpack::object(key, zone);
        map.via.map.ptr[i].val = to_msgpack(item, zone);
        ++i;
      }
      return map;
    }
  }
}

json to_json(const msgpack::object& value) {
  switch (value.type) {
    case msgpack::type::NIL:
      return nullptr;
    case msgpack::type::BOOLEAN:
      return value.via.boolean;
    case msgpack::type::POSITIVE_INTEGER:
      // Integers stay integers and floats stay doubles, which the comparison of dumps in the test
      // relies on.
      return value.via.u64;
    case msgpack::type::NEGATIVE_INTEGER:
      return value.via.i64;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
      return value.via.f64;
    case msgpack::type::STR:
      return std::string(value.via.str.ptr, value.via.str.size);
    case msgpack::type::BIN: {
      std::string hex;
      for (std::uint32_t i = 0; i < value.via.bin.size; ++i) {
        char digits[3];
        // The cast matters where char is signed: the byte 0x80 would otherwise print as "ffffff80"
        // and be cut to "ff".
        std::snprintf(digits, sizeof(digits), "%02x",
                      static_cast<unsigned char>(value.via.bin.ptr[i]));
        hex += digits;
      }
      // A braced pair that starts with a string becomes a JSON object, the same spelling the table
      // uses.
      return json{{"$bin", hex}};
    }
    case msgpack::type::ARRAY: {
      // Made an array explicitly, so that an empty one dumps as [] and not as null.
      json array = json::array();
      for (std::uint32_t i = 0; i < value.via.array.size; ++i) {
        array.push_back(to_json(value.via.array.ptr[i]));
      }
      return array;
    }
    case msgpack::type::MAP: {
      json map = json::object();
      for (std::uint32_t i = 0; i < value.via.map.size; ++i) {
        // as<std::string>() throws for a key that is not a string, and of equal keys the last one
        // wins.
        map[value.via.map.ptr[i].key.as<std::string>()] = to_json(value.via.map.ptr[i].val);
      }
      return map;
    }
    default:
      // An extension, for one, ends up here; its type number then shows in the failed comparison.
      return "unexpected msgpack type " + std::to_string(value.type);
  }
}

TEST(CallCases, CppClientGetsTheTabledAnswers) {
  std::ifstream file(MPRPC_CALL_CASES);
  ASSERT_TRUE(file) << MPRPC_CALL_CASES;
  const json cases = json::parse(file);
  // An empty table would otherwise pass without making a single call.
  ASSERT_FALSE(cases.empty());

  // Port 0 lets the system pick a free port, which the client below gets from port().
  server test_server("127.0.0.1", 0);
  testing::bind_test_methods(test_server);
  test_server.suppress_exceptions(true);
  test_server.async_run(2);
  client caller("127.0.0.1", test_server.port());

  for (const json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // Declared before the reply and so destroyed after it, which keeps the parameters alive for
    // the whole call.
    msgpack::zone zone;
    auto reply = caller.async_call_with_params(c["method"], to_msgpack(c["params"], zone));
    // dump() tells 1 from 1.0 and true from 1, which == on json would not.
    if (c.contains("result")) {
      // Objects dump with their keys sorted, so the order of pairs in a reply makes no difference.
      EXPECT_EQ(to_json(reply.get().get()).dump(), c["result"].dump());
    } else {
      // A case without "result" must have "error", since [] on a const json needs the key to
      // exist.
      try {
        reply.get();
        ADD_FAILURE() << "expected the error " << c["error"].dump();
      } catch (const rpc_error& e) {
        EXPECT_EQ(to_json(e.error()).dump(), c["error"].dump());
        EXPECT_EQ(e.function_name(), c["method"].get<std::string>());
      }
    }
  }
  // The connection survived every error.
  EXPECT_TRUE(caller.call("ping").get().as<bool>());
}

}  // namespace
}  // namespace rpc
