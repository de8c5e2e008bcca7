// Packs every record of the shared byte table as a reply is written and compares the bytes; the
// Python client checks the same table over a socket.
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>

#include "corelib/rpc/tests/record_test_methods.h"
#include "mprpc/dispatcher.h"
#include "mprpc/protocol.h"

namespace qalt {
namespace {

std::string hexOf(const msgpack::sbuffer& buffer) {
  std::string hex;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(buffer.data()[i]));
    hex += digits;
  }
  return hex;
}

TEST(RecordBytes, EveryTabledRecordPacksToItsBytes) {
  std::ifstream file(RPC_RECORD_BYTES);
  ASSERT_TRUE(file) << RPC_RECORD_BYTES;
  const nlohmann::json rows = nlohmann::json::parse(file);
  rpc::dispatcher methods;
  testing::bindSampleMethods(methods);
  msgpack::object no_params;
  no_params.type = msgpack::type::ARRAY;
  no_params.via.array = {0, nullptr};
  for (const nlohmann::json& row : rows) {
    SCOPED_TRACE(row["name"].get<std::string>());
    rpc::dispatcher::reply reply = methods.call(row["method"].get<std::string>(), no_params, true);
    ASSERT_FALSE(reply.is_error) << reply.value.get();
    // Written as the server writes a reply, [1, 1, nil, result]: four bytes before the result.
    msgpack::sbuffer packed;
    rpc::internal::pack_response(packed, 1, msgpack::object(), reply.value.get());
    EXPECT_EQ(hexOf(packed), "940101c0" + row["bytes"].get<std::string>());
  }
}

}  // namespace
}  // namespace qalt
