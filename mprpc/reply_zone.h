#pragma once

#include <cstddef>
#include <memory>

#include <msgpack.hpp>

namespace rpc {

// A zone for one small reply written as bytes (a vehicle's state): the zone the last such reply
// made on this thread left once it was written, emptied, else a new one whose first block is
// `block_bytes`. A lock-step client's calls then allocate no zone at all.
std::unique_ptr<msgpack::zone> small_reply_zone(std::size_t block_bytes);

namespace internal {

// Called with a reply's zone once the reply is written: the zone small_reply_zone lent last on
// this thread is emptied and kept for its next call, when the thread keeps none yet; any other
// zone is left to its owner. A thread keeps one zone at most, of one first block.
void keep_small_reply_zone(std::unique_ptr<msgpack::zone>& zone);

}  // namespace internal
}  // namespace rpc
