/*
 * Turns decoded msgpack-RPC messages into checked envelopes and writes responses back as msgpack.
 * Both readers first match the array's length and type code, then check the id and method name,
 * and give nothing if one of these is wrong. Params, error and result are passed on as pointers
 * without looking at their types. Both response writers share one template, so a plain buffer and
 * a gathered reply get the same envelope.
 */
#include "mprpc/protocol.h"

#include <limits>

#include "mprpc/object_writer.h"

namespace rpc::internal {
namespace {

// The range is checked before the cast: an id of 4294967296 would otherwise be cut to 0 and could
// be matched with another call.
std::optional<std::uint32_t> read_msgid(const msgpack::object& value) {
  if (value.type != msgpack::type::POSITIVE_INTEGER ||
      value.via.u64 > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value.via.u64);
}

// Both str and bin are taken as a name; the view points at the message's bytes, with no copy.
std::optional<std::string_view> read_method(const msgpack::object& value) {
  if (value.type == msgpack::type::STR) {
    return std::string_view(value.via.str.ptr, value.via.str.size);
  }
  if (value.type == msgpack::type::BIN) {
    return std::string_view(value.via.bin.ptr, value.via.bin.size);
  }
  return std::nullopt;
}

// The order of the tests matters: the type guards the union's array member, and the size (3 or 4
// here) makes sure that item 0 exists before it is read.
bool has_type_code(const msgpack::object& message, std::uint32_t size, int code) {
  return message.type == msgpack::type::ARRAY && message.via.array.size == size &&
         message.via.array.ptr[0].type == msgpack::type::POSITIVE_INTEGER &&
         message.via.array.ptr[0].via.u64 == static_cast<std::uint64_t>(code);
}

}  // namespace

std::optional<incoming_call> read_call(const msgpack::object& message) {
  incoming_call call;
  if (has_type_code(message, 4, kRequest)) {
    const msgpack::object* items = message.via.array.ptr;
    const auto msgid = read_msgid(items[1]);
    const auto method = read_method(items[2]);
    if (!msgid || !method) {
      return std::nullopt;
    }
    call.msgid = *msgid;
    call.method = *method;
    call.params = &items[3];
    return call;
  }
  if (has_type_code(message, 3, kNotification)) {
    const msgpack::object* items = message.via.array.ptr;
    const auto method = read_method(items[1]);
    if (!method) {
      return std::nullopt;
    }
    call.notification = true;
    call.method = *method;
    call.params = &items[2];
    return call;
  }
  return std::nullopt;
}

std::optional<incoming_response> read_response(const msgpack::object& message) {
  if (!has_type_code(message, 4, kResponse)) {
    return std::nullopt;
  }
  const msgpack::object* items = message.via.array.ptr;
  const auto msgid = read_msgid(items[1]);
  if (!msgid) {
    return std::nullopt;
  }
  return incoming_response{*msgid, &items[2], &items[3]};
}

namespace {

template <typename Sink>
void pack_response_to(Sink& out, std::uint32_t msgid, const msgpack::object& error,
                      const msgpack::object& result) {
  // The array's header, its type code, the id in its smallest form and a nil error go in one
  // write, as msgpack's packer would put them in a write each.
  char head[9] = {static_cast<char>(0x94), static_cast<char>(kResponse)};
  // At most 8 of the 9 bytes are used: 2 here, up to 5 for the id, 1 for nil. Id 300 with a nil
  // error gives 94 01 cd 01 2c c0.
  std::size_t size = 2;
  if (msgid < 0x80) {
    head[size++] = static_cast<char>(msgid);
  } else if (msgid < 0x100) {
    head[size++] = static_cast<char>(0xcc);
    head[size++] = static_cast<char>(msgid);
  } else if (msgid < 0x10000) {
    head[size++] = static_cast<char>(0xcd);
    head[size++] = static_cast<char>(msgid >> 8);
    head[size++] = static_cast<char>(msgid);
  } else {
    head[size++] = static_cast<char>(0xce);
    for (int shift = 24; shift >= 0; shift -= 8) {
      head[size++] = static_cast<char>(msgid >> shift);
    }
  }
  const bool nil_error = error.type == msgpack::type::NIL;
  if (nil_error) {
    head[size++] = static_cast<char>(0xc0);
  }
  out.write(head, size);
  // An error that is not nil must be written before the result, since the array's items are known
  // only by position.
  if (!nil_error) {
    write_object(out, error);
  }
  write_object(out, result);
}

}  // namespace

void pack_response(msgpack::sbuffer& out, std::uint32_t msgid, const msgpack::object& error,
                   const msgpack::object& result) {
  pack_response_to(out, msgid, error, result);
}

void pack_response(gathered_reply& out, std::uint32_t msgid, const msgpack::object& error,
                   const msgpack::object& result) {
  pack_response_to(out, msgid, error, result);
}

}  // namespace rpc::internal
