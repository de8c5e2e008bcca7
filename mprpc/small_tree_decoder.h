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

// The value that begins `data` when it ends within `size` bytes: its tree, its own bytes and the
// values in it (containers and their items alike, as message_scanner counts them).
struct small_tree_prefix {
  msgpack::object root;
  std::size_t used = 0;
  std::size_t values = 0;
};

// As decode_small_tree for a value that may end before `size` or run beyond it, so that a small
// request needs no walk of its framing first: false when the value runs beyond `size` (what was
// decoded of it stays in `zone`). Throws the rest as decode_small_tree does.
bool decode_small_tree_prefix(msgpack::zone& zone, const char* data, std::size_t size,
                              std::size_t max_depth, small_tree_prefix& out);

}  // namespace rpc::internal
