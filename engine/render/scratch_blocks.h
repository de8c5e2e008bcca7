#pragma once

// Large per-draw buffers kept for the next draw that needs one of the same size. A block of a
// MiB or more is mapped fresh by every allocation and given back when freed, so a new one per
// draw has its pages faulted in by every render worker at once, and the faults queue in the
// kernel's page-table locks (at 1080p a few milliseconds of a draw).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace engine {

class FScratchBlocks {
 public:
  // Gives a taken block back for the next Take of its size.
  struct FGiveBack {
    std::size_t bytes = 0;
    void operator()(uint8_t* block) const;
  };
  using FBlock = std::unique_ptr<uint8_t[], FGiveBack>;

  // A block of `bytes` (aligned for any scalar), its contents whatever its last user left: the
  // callers write every byte they read. Safe from any thread.
  static FBlock Take(std::size_t bytes);

  // At most this many blocks wait for a next use; beyond them the least recently given back is
  // freed, so that draws of sizes no longer asked for keep nothing for long.
  static constexpr std::size_t kKept = 6;
};

}  // namespace engine
