#include "engine/core/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/loop_item_wait.h"

namespace engine {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Runs a loop that marks each index and checks every index ran exactly once.
void ExpectEachIndexOnce(WorkerPool& pool, std::size_t count, std::size_t grain) {
  std::vector<std::atomic<int>> visits(count);
  pool.ParallelFor(count, grain, [&](std::size_t begin, std::size_t end) {
    ASSERT_LE(end - begin, std::max<std::size_t>(grain, 1));
    for (std::size_t i = begin; i < end; ++i) {
      visits[i].fetch_add(1);
    }
  });
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(visits[i].load(), 1) << "index " << i;
  }
}

TEST(WorkerPool, EveryIndexRunsOnceForAnyGrain) {
  WorkerPool pool(4);
  EXPECT_EQ(pool.thread_count(), 4U);
  for (std::size_t grain : {0, 1, 7, 1000, 5000}) {
    ExpectEachIndexOnce(pool, 4321, grain);
  }
  ExpectEachIndexOnce(pool, 0, 16);
}

TEST(WorkerPool, SingleThreadPoolRunsInline) {
  WorkerPool pool(1);
  const std::thread::id caller = std::this_thread::get_id();
  pool.ParallelFor(100, 10, [&](std::size_t, std::size_t) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
  });
}

TEST(WorkerPool, LoopsFromSeveralThreadsAtOnceAllComplete) {
  WorkerPool pool(3);
  std::vector<std::thread> callers;
  std::vector<long> sums(4, 0);
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        std::atomic<long> sum{0};
        pool.ParallelFor(1000, 16, [&](std::size_t begin, std::size_t end) {
          long part = 0;
          for (std::size_t i = begin; i < end; ++i) {
            part += static_cast<long>(i);
          }
          sum.fetch_add(part);
        });
        sums[t] += sum.load();
      }
    });
  }
  for (std::thread& caller : callers) {
    caller.join();
  }
  for (long sum : sums) {
    EXPECT_EQ(sum, 50L * 999 * 1000 / 2);
  }
}

TEST(WorkerPool, ChunkExceptionReachesTheCallerAfterTheOthersFinish) {
  WorkerPool pool(4);
  std::atomic<int> done{0};
  EXPECT_THAT(
      [&] {
        pool.ParallelFor(64, 1, [&](std::size_t begin, std::size_t) {
          if (begin == 13) {
            throw std::runtime_error("chunk 13 failed");
          }
          done.fetch_add(1);
        });
      },
      ThrowsMessage<std::runtime_error>(StrEq("chunk 13 failed")));
  EXPECT_EQ(done.load(), 63);
  ExpectEachIndexOnce(pool, 100, 3);
}

// A caller that leaves the chunks to the workers runs none, a loop of one chunk included.
TEST(WorkerPool, ACallerThatOnlyWaitsRunsNoChunk) {
  WorkerPool pool(3, nullptr, false);
  const std::thread::id caller = std::this_thread::get_id();
  for (std::size_t count : {1, 2, 500}) {
    std::atomic<int> on_caller{0};
    pool.ParallelFor(count, 1, [&](std::size_t, std::size_t) {
      if (std::this_thread::get_id() == caller)
        on_caller.fetch_add(1);
    });
    EXPECT_EQ(on_caller.load(), 0) << count;
    ExpectEachIndexOnce(pool, count, 7);
  }
  // Loops inside the chunks of a loop end, though every worker runs a chunk of the outer one.
  std::atomic<int> inner{0};
  pool.ParallelFor(2, 1, [&](std::size_t, std::size_t) {
    pool.ParallelFor(10, 1, [&](std::size_t, std::size_t) {
      inner.fetch_add(1);
    });
  });
  EXPECT_EQ(inner.load(), 20);
}

// Each thread of the pool holds a chunk until the loops are cancelled; no other chunk starts, and
// a later loop runs none.
TEST(WorkerPool, CancelledLoopsEndOnceTheirRunningChunksDo) {
  WorkerPool pool(3);
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  std::thread caller([&] {
    pool.ParallelFor(100, 1, [&](std::size_t, std::size_t) {
      started.fetch_add(1);
      while (!release.load()) std::this_thread::yield();
    });
  });
  while (started.load() < 3) std::this_thread::yield();
  pool.CancelLoops();
  release.store(true);
  caller.join();
  EXPECT_EQ(started.load(), 3);
  bool ran = false;
  pool.ParallelFor(10, 1, [&](std::size_t, std::size_t) {
    ran = true;
  });
  EXPECT_FALSE(ran);
}

// Items that wait past their spin for another item sleep on its signal and wake once it is
// stored, round after round: none is left asleep, none returns before what it waits for.
TEST(LoopItemWait, ItemsAsleepOnASignalWakeWhenItIsStored) {
  WorkerPool pool(4);
  for (int round = 0; round < 20; ++round) {
    FLoopItemSignal signal;
    std::atomic<bool> stored{false};
    std::atomic<int> saw_it{0};
    pool.ParallelFor(4, 1, [&](std::size_t item, std::size_t) {
      if (item == 0) {
        // Until the three others are asleep.
        while (signal.Sleeping() < 3) std::this_thread::yield();
        stored.store(true, std::memory_order_release);
        signal.Notify();
        return;
      }
      WaitForLoopItems(
          [&] {
            return stored.load(std::memory_order_acquire);
          },
          &signal);
      saw_it.fetch_add(stored.load() ? 1 : 0);
    });
    EXPECT_EQ(saw_it.load(), 3) << "round " << round;
    EXPECT_EQ(signal.Sleeping(), 0U) << "round " << round;
  }
}

// However many items wait at once, no more than kMaxLoopItemSpinners of them spin: the others
// are asleep on the signal before any spin has run out, and all wake once it is stored.
TEST(LoopItemWait, OnlyAFewWaitingItemsSpinTheOthersSleepAtOnce) {
  constexpr unsigned kWaiters = 6;
  static_assert(kWaiters > kMaxLoopItemSpinners + 1, "more waiters than spinners");
  WorkerPool pool(kWaiters + 1);
  FLoopItemSignal signal;
  std::atomic<bool> stored{false};
  std::atomic<unsigned> woke{0};
  unsigned most_spinning = 0;
  pool.ParallelFor(kWaiters + 1, 1, [&](std::size_t item, std::size_t) {
    if (item == 0) {
      // Until every waiter but the spinners is asleep; the spinners' time may run out too.
      while (signal.Sleeping() < kWaiters - kMaxLoopItemSpinners) {
        most_spinning = std::max(most_spinning, loop_item_internal::Spinners().load());
        std::this_thread::yield();
      }
      stored.store(true, std::memory_order_release);
      signal.Notify();
      return;
    }
    WaitForLoopItems(
        [&] {
          return stored.load(std::memory_order_acquire);
        },
        &signal);
    woke.fetch_add(1);
  });
  EXPECT_LE(most_spinning, kMaxLoopItemSpinners);
  EXPECT_EQ(woke.load(), kWaiters);
  EXPECT_EQ(signal.Sleeping(), 0U);
  EXPECT_EQ(loop_item_internal::Spinners().load(), 0U);
}

}  // namespace
}  // namespace engine
