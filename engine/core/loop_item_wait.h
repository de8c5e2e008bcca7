#pragma once

#include <chrono>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine {

// How long a loop's item spins before it yields: about the tail of a draw's last items at 256 x 144
// (a millisecond held more processor and ended no sooner at a load of 23-25).
constexpr std::chrono::microseconds kLoopItemSpin{200};

// Waits, inside a WorkerPool loop's item, until `done()` says that items other threads of the
// loop have under way have ended: spins on the processor for up to kLoopItemSpin, since a thread
// that yields or sleeps on a busy machine may not run again for milliseconds after they end,
// then yields between looks.
template <typename Done>
void WaitForLoopItems(const Done& done) {
  const auto start = std::chrono::steady_clock::now();
  bool yielding = false;
  for (unsigned looks = 1; !done(); ++looks) {
    if (yielding) {
      std::this_thread::yield();
      continue;
    }
#if defined(__SSE2__)
    _mm_pause();
#endif
    if (looks % 64 == 0)
      yielding = std::chrono::steady_clock::now() - start > kLoopItemSpin;
  }
}

}  // namespace engine
