#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine {

// How long a loop's item spins before it yields or sleeps: about the tail of a draw's last items at
// 256 x 144 (a millisecond held more processor and ended no sooner at a load of 23-25).
constexpr std::chrono::microseconds kLoopItemSpin{200};

// What a loop's items wait for, once: whoever stores it calls Notify(), and the items asleep on it
// wake. Any thread.
class FLoopItemSignal {
 public:
  // After what the waiting items look for is stored. Costs a fence and a load while none sleeps.
  void Notify() {
    // Against a sleeper's count and look: either it sees what was stored, or this sees it.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_relaxed) == 0)
      return;
    // Taken so that a sleeper between its look and its sleep is asleep before it is woken.
    { std::lock_guard<std::mutex> lock(mutex_); }
    woken_.notify_all();
  }

  // Threads now asleep on it.
  unsigned Sleeping() const { return sleepers_.load(); }

  // Sleeps until `done()`, looked at again after each Notify(); for WaitForLoopItems.
  template <typename Done>
  void Sleep(const Done& done) {
    // Counted before `done()` is read again, so that a Notify() after that read wakes it.
    sleepers_.fetch_add(1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      woken_.wait(lock, done);
    }
    sleepers_.fetch_sub(1);
  }

 private:
  std::atomic<unsigned> sleepers_{0};
  std::mutex mutex_;
  std::condition_variable woken_;
};

// At most this many threads spin in WaitForLoopItems at once, over every loop; the others sleep
// or yield at once. A spinning thread holds a core its process's own items could run on: where
// the process has fewer cores than threads (a busy machine, or a share of one), a dozen spinners
// took the processor from the items they waited for, and a fresh 256 x 144 pair's spins were a
// seventh of its processor.
constexpr unsigned kMaxLoopItemSpinners = 2;

namespace loop_item_internal {
inline std::atomic<unsigned>& Spinners() {
  static std::atomic<unsigned> spinners{0};
  return spinners;
}
}  // namespace loop_item_internal

// Waits, inside a WorkerPool loop's item, until `done()` says that items other threads of the
// loop have under way have ended: spins on the processor for up to kLoopItemSpin while fewer
// than kMaxLoopItemSpinners threads spin, since a thread that yields or sleeps on a busy machine
// may not run again for milliseconds after they end, then sleeps on `signal` where there is
// one, else yields between looks. A long wait is better asleep: a thread that yields stays
// runnable and takes the processor from the items it waits for (at a load of 25-33, fresh
// 256 x 144 pairs cost Qalt 15-20 % more processor with the waits for the draw and for the PNG's
// cut yielding).
template <typename Done>
void WaitForLoopItems(const Done& done, FLoopItemSignal* signal = nullptr) {
  if (done())
    return;
  // A place among the spinners, taken only while one is free.
  std::atomic<unsigned>& spinners = loop_item_internal::Spinners();
  unsigned spinning = spinners.load(std::memory_order_relaxed);
  bool spins = false;
  while (spinning < kMaxLoopItemSpinners &&
         !(spins =
               spinners.compare_exchange_weak(spinning, spinning + 1, std::memory_order_relaxed))) {
  }
  if (spins) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned looks = 1; !done(); ++looks) {
#if defined(__SSE2__)
      _mm_pause();
#endif
      if (looks % 64 == 0 && std::chrono::steady_clock::now() - start > kLoopItemSpin)
        break;
    }
    spinners.fetch_sub(1, std::memory_order_relaxed);
  }
  if (done())
    return;
  if (signal != nullptr) {
    signal->Sleep(done);
    return;
  }
  while (!done()) std::this_thread::yield();
}

}  // namespace engine
