#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <msgpack.hpp>

#include "mprpc/object_writer.h"

namespace rpc::internal {

// Message type codes of msgpack-RPC.
inline constexpr int kRequest = 0;
inline constexpr int kResponse = 1;
inline constexpr int kNotification = 2;

// A request [0, msgid, method, params] or a notification [2, method, params], as views into
// the decoded message, which must outlive it.
struct incoming_call {
  bool notification = false;
  std::uint32_t msgid = 0;
  std::string_view method;
  const msgpack::object* params = nullptr;
};

// Reads the envelope of a message the server received; nothing when it is neither a request nor
// a notification (a response, a bad type code, a method that is not a string), which the server
// treats as a broken stream.
std::optional<incoming_call> read_call(const msgpack::object& message);

// A response [1, msgid, error, result], as views into the decoded message.
struct incoming_response {
  std::uint32_t msgid = 0;
  const msgpack::object* error = nullptr;
  const msgpack::object* result = nullptr;
};

std::optional<incoming_response> read_response(const msgpack::object& message);

// Writes [1, msgid, error, result] in one buffer.
void pack_response(msgpack::sbuffer& out, std::uint32_t msgid, const msgpack::object& error,
                   const msgpack::object& result);
// The same into a gathered reply, whose referred pieces stay where they lie.
void pack_response(gathered_reply& out, std::uint32_t msgid, const msgpack::object& error,
                   const msgpack::object& result);

}  // namespace rpc::internal
