#pragma once

#include <cstddef>
#include <cstdint>

#include <msgpack.hpp>

namespace rpc::internal {

// A node standing for msgpack bytes written already (a long run of image floats, say), which
// write_object copies out as they stand; `bytes` must outlive the tree (live in its zone).
// Only write_object knows this node: it is for reply trees that nothing else reads.
msgpack::object prepacked_object(const char* bytes, std::uint32_t size);

// Writes an object tree as msgpack, every header and integer in its smallest form. Unlike
// msgpack-cxx's own writer, which turns a float holding a whole number into an integer, a float
// 32 object is always written as float 32 and a float 64 object as float 64, so a client can
// tell 1.0 from 1.
void write_object(msgpack::sbuffer& out, const msgpack::object& object);

// At least the bytes write_object writes for `object`, so that a reply's buffer is allocated
// once rather than grown by copies through every size up to an image's.
std::size_t written_size_bound(const msgpack::object& object);

}  // namespace rpc::internal
