#pragma once

#include <cstddef>
#include <cstdint>

#include <msgpack.hpp>

namespace rpc::internal {

// A node standing for an array of `count` float 32 values read from `values` as it is written,
// so a long run (image pixels) needs no object per item; `values` must outlive the tree. Only
// write_object knows this node.
msgpack::object float_run_object(const float* values, std::uint32_t count);

// Writes an object tree as msgpack, every header and integer in its smallest form. Unlike
// msgpack-cxx's own writer, which turns a float holding a whole number into an integer, a float
// 32 object is always written as float 32 and a float 64 object as float 64, so a client can
// tell 1.0 from 1.
void write_object(msgpack::sbuffer& out, const msgpack::object& object);

// At least the bytes write_object writes for `object`, so that a reply's buffer is allocated
// once rather than grown by copies through every size up to an image's.
std::size_t written_size_bound(const msgpack::object& object);

}  // namespace rpc::internal
