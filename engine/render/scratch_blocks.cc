#include "engine/render/scratch_blocks.h"

#include <deque>
#include <mutex>
#include <utility>

namespace engine {
namespace {

struct FKept {
  std::size_t bytes;
  uint8_t* block;
};

std::mutex& KeptLock() {
  static std::mutex lock;
  return lock;
}

// Oldest first. Left to the process's end: draws may give back blocks while it ends.
std::deque<FKept>& Kept() {
  static auto* kept = new std::deque<FKept>();
  return *kept;
}

}  // namespace

void FScratchBlocks::FGiveBack::operator()(uint8_t* block) const {
  if (block == nullptr)
    return;
  uint8_t* freed = nullptr;
  {
    std::lock_guard<std::mutex> hold(KeptLock());
    std::deque<FKept>& kept = Kept();
    kept.push_back({bytes, block});
    if (kept.size() > kKept) {
      freed = kept.front().block;
      kept.pop_front();
    }
  }
  delete[] freed;
}

FScratchBlocks::FBlock FScratchBlocks::Take(std::size_t bytes) {
  {
    std::lock_guard<std::mutex> hold(KeptLock());
    std::deque<FKept>& kept = Kept();
    // The most recently given back first: its pages are the likeliest still in the cache.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      if (it->bytes == bytes) {
        uint8_t* block = it->block;
        kept.erase(std::next(it).base());
        return FBlock(block, FGiveBack{bytes});
      }
    }
  }
  return FBlock(new uint8_t[bytes], FGiveBack{bytes});
}

}  // namespace engine
