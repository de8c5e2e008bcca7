#include "mprpc/reply_zone.h"

#include <utility>

namespace rpc {
namespace {

struct thread_reply_zone {
  std::unique_ptr<msgpack::zone> spare;
  std::size_t spare_block = 0;
  // The zone lent last and its first block. Only compared, never followed: once its reply is
  // gone the address may be another reply's zone, which is then kept in its stead; a reply's
  // zone begins with msgpack's default block at most.
  const msgpack::zone* lent = nullptr;
  std::size_t lent_block = 0;
};

thread_reply_zone& this_thread_zone() {
  thread_local thread_reply_zone kept;
  return kept;
}

}  // namespace

std::unique_ptr<msgpack::zone> small_reply_zone(std::size_t block_bytes) {
  thread_reply_zone& kept = this_thread_zone();
  std::unique_ptr<msgpack::zone> zone;
  if (kept.spare && kept.spare_block == block_bytes) {
    zone = std::move(kept.spare);
  } else {
    zone = std::make_unique<msgpack::zone>(block_bytes);
  }
  kept.lent = zone.get();
  kept.lent_block = block_bytes;
  return zone;
}

namespace internal {

void keep_small_reply_zone(std::unique_ptr<msgpack::zone>& zone) {
  thread_reply_zone& kept = this_thread_zone();
  if (!zone || zone.get() != kept.lent || kept.spare) {
    return;
  }
  zone->clear();
  kept.spare = std::move(zone);
  kept.spare_block = kept.lent_block;
  kept.lent = nullptr;
}

}  // namespace internal
}  // namespace rpc
