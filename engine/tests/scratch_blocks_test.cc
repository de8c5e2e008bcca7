// Draws' scratch blocks are kept for the next draw of their size, and only a few of them.

#include "engine/render/scratch_blocks.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace engine {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(ScratchBlocks, AGivenBackBlockServesTheNextTakeOfItsSizeOnly) {
  uint8_t* first = nullptr;
  {
    FScratchBlocks::FBlock block = FScratchBlocks::Take(3 * kMiB + 7);
    first = block.get();
    std::memset(block.get(), 0xAB, 3 * kMiB + 7);
  }
  // Another size gets a block of its own; the same size the kept one, as left.
  FScratchBlocks::FBlock other = FScratchBlocks::Take(2 * kMiB);
  EXPECT_NE(other.get(), first);
  FScratchBlocks::FBlock again = FScratchBlocks::Take(3 * kMiB + 7);
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(again.get()[3 * kMiB + 6], 0xAB);
  // While it is taken, a second take of that size cannot have it.
  FScratchBlocks::FBlock second = FScratchBlocks::Take(3 * kMiB + 7);
  EXPECT_NE(second.get(), first);
}

TEST(ScratchBlocks, KeepsNoMoreThanItsBoundAndForgetsTheOldestFirst) {
  const std::size_t bytes = 5 * kMiB + 1;
  std::vector<FScratchBlocks::FBlock> taken;
  for (std::size_t i = 0; i < FScratchBlocks::kKept + 2; ++i)
    taken.push_back(FScratchBlocks::Take(bytes));
  // Given back oldest first: the first two go beyond the bound as the last ones come back.
  std::vector<uint8_t*> given;
  for (FScratchBlocks::FBlock& block : taken) given.push_back(block.get());
  for (FScratchBlocks::FBlock& block : taken) block.reset();
  std::vector<FScratchBlocks::FBlock> retaken;
  for (std::size_t i = 0; i < FScratchBlocks::kKept + 2; ++i)
    retaken.push_back(FScratchBlocks::Take(bytes));
  std::size_t kept = 0;
  for (const FScratchBlocks::FBlock& block : retaken) {
    for (std::size_t i = 2; i < given.size(); ++i) kept += block.get() == given[i] ? 1 : 0;
  }
  EXPECT_EQ(kept, FScratchBlocks::kKept);
}

TEST(ScratchBlocks, ThreadsTakeAndGiveBackDistinctBlocks) {
  std::vector<std::thread> threads;
  std::atomic<int> overlaps{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &overlaps] {
      for (int i = 0; i < 200; ++i) {
        FScratchBlocks::FBlock block = FScratchBlocks::Take(kMiB + 64);
        std::memset(block.get(), t, kMiB + 64);
        std::this_thread::yield();
        if (block.get()[kMiB] != t || block.get()[0] != t)
          ++overlaps;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
}  // namespace engine
