#pragma once

#include <cstddef>

#include <msgpack.hpp>

namespace rpc::internal {

// Decodes the one msgpack value in `data` (`size` bytes) into a tree in `zone`, the same tree
// msgpack::unpack makes when nothing refers to the bytes: every string, binary and extension is
// copied into the zone. Meant for small requests, whose decoding msgpack's parser would start
// with allocations of its own. Throws what msgpack::unpack throws: depth_size_overflow for a
// container nested deeper than `max_depth`, insufficient_bytes when the value runs past `size`,
// parse_error for a byte that starts no value.
msgpack::object decode_small_tree(msgpack::zone& zone, const char* data, std::size_t size,
                                  std::size_t max_depth);

}  // namespace rpc::internal
