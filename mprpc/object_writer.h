#pragma once

#include <msgpack.hpp>

namespace rpc::internal {

// Writes an object tree as msgpack, every header and integer in its smallest form. Unlike
// msgpack-cxx's own writer, which turns a float holding a whole number into an integer, a float
// 32 object is always written as float 32 and a float 64 object as float 64, so a client can
// tell 1.0 from 1.
void write_object(msgpack::sbuffer& out, const msgpack::object& object);

}  // namespace rpc::internal
