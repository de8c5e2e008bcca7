#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include <msgpack.hpp>

#include "mprpc/handler_error.h"
#include "mprpc/server.h"

namespace rpc::testing {

// The methods of every test server, in process and in the program the Python client drives.
inline void bind_test_methods(rpc::server& server) {
  server.bind("ping", [] {
    return true;
  });
  server.bind("add", [](std::int64_t a, std::int64_t b) {
    return a + b;
  });
  server.bind("negate", [](bool flag) {
    return !flag;
  });
  server.bind("sleep", [](int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  });
  server.bind("throw_std", []() -> bool {
    throw std::runtime_error("boom");
  });
  server.bind("throw_other", [] {
    throw 42;
  });
  // n bytes 0, 1, 2, ... as one msgpack bin.
  server.bind("blob", [](std::uint32_t n) {
    std::vector<unsigned char> bytes(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      bytes[i] = static_cast<unsigned char>(i);
    }
    return bytes;
  });
  server.bind_raw("echo", 1, [](const msgpack::object& params) {
    return msgpack::clone(params.via.array.ptr[0]);
  });
  // Answers its argument as the error object.
  server.bind_raw("fail_with", 1, [](const msgpack::object& params) -> msgpack::object_handle {
    throw rpc::handler_error(msgpack::clone(params.via.array.ptr[0]));
  });
}

}  // namespace rpc::testing
