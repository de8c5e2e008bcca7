#pragma once

// Where the blocks of a raw deflate stream lie, found by walking its codes without making its
// bytes: what the PNG encoder needs to join one band's stream to the next.

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {
namespace png_internal {

// Bit positions in a stream, counted from the first byte's lowest bit as deflate packs them.
struct FDeflateBlocks {
  // Where the header of the block marked final begins, and where that block ends.
  uint64_t final_start = 0;
  uint64_t end = 0;
  // The bytes the stream inflates to.
  uint64_t inflated = 0;
};

// Walks the raw deflate stream `stream[0, size)` to its final block's end. The caller's buffer
// must hold at least 8 readable bytes past `size` (what they hold does not matter). False, with
// `error` saying why, for a stream that is not whole and valid, or that has bytes after its end.
bool WalkDeflateBlocks(const uint8_t* stream, size_t size, FDeflateBlocks* blocks,
                       std::string& error);

}  // namespace png_internal
}  // namespace engine
