#include "mprpc/memory_budget.h"

#include <gtest/gtest.h>

namespace rpc::internal {
namespace {

// A cap of 800 bytes: large holders may reach 700, small ones (4 bytes at most) 960, and one
// large holder with nothing of its own under way 860.
constexpr std::size_t kCap = 800;
constexpr std::size_t kSmall = 4;
constexpr std::size_t kOneMessage = 160;
// Three holders, told apart by address.
const char kHolders[3] = {'a', 'b', 's'};
const void* const kA = &kHolders[0];
const void* const kB = &kHolders[1];
const void* const kSmallOne = &kHolders[2];

TEST(MemoryBudget, LargeHoldersStopShortOfTheCapAndSmallOnesGoOn) {
  memory_budget budget(kCap, kSmall, kOneMessage);
  EXPECT_TRUE(budget.try_take_input(kA, 690, 10, false));
  EXPECT_FALSE(budget.try_take_input(kB, 20, 10, false));
  EXPECT_TRUE(budget.try_take_input(kB, 10, 10, false));
  EXPECT_EQ(budget.held_bytes(), 700u);
  // A small holder is served up to the cap and one message more.
  EXPECT_TRUE(budget.try_take_input(kSmallOne, 4, 0, false));
  budget.take_reply(253);
  EXPECT_FALSE(budget.try_take_input(kSmallOne, 4, 0, false));
  EXPECT_EQ(budget.held_bytes(), 957u);
  EXPECT_EQ(budget.peak_bytes(), 957u);
  EXPECT_EQ(budget.input_bytes(), 704u);
  EXPECT_EQ(budget.reply_bytes(), 253u);
}

TEST(MemoryBudget, OneLargeHolderWithNothingUnderWayMayGoOneMessagePast) {
  memory_budget budget(kCap, kSmall, kOneMessage);
  budget.take_input(700);
  // Not alone: its own calls will give memory back.
  EXPECT_FALSE(budget.try_take_input(kA, 100, 300, false));
  EXPECT_TRUE(budget.try_take_input(kA, 100, 300, true));
  EXPECT_FALSE(budget.try_take_input(kA, 100, 400, true));  // past one message
  EXPECT_FALSE(budget.try_take_input(kB, 10, 300, true));   // A has the allowance
  // Once A is small again, B may claim it.
  budget.holder_shrank(kA, 100);
  EXPECT_FALSE(budget.try_take_input(kB, 10, 300, true));
  budget.holder_shrank(kA, kSmall);
  EXPECT_TRUE(budget.try_take_input(kB, 10, 300, true));
  budget.holder_gone(kB);
  EXPECT_TRUE(budget.try_take_input(kA, 10, 300, true));
}

TEST(MemoryBudget, AStartLargerThanAnyLimitGoesAloneUnderTheAllowance) {
  memory_budget budget(kCap, kSmall, kOneMessage);
  EXPECT_FALSE(budget.try_take_reply(kA, 2000, 100, false));
  EXPECT_TRUE(budget.try_take_reply(kA, 2000, 100, true));
  EXPECT_FALSE(budget.try_take_reply(kB, 2000, 100, true));
  EXPECT_EQ(budget.reply_bytes(), 2000u);
}

TEST(MemoryBudget, AWaitEndsWhenRoomIsMadeOrTheAllowanceIsFree) {
  memory_budget budget(kCap, kSmall, kOneMessage);
  budget.take_input(700);
  int resumed_b = 0;
  budget.wait_for_room(kB, 50, 300, false, [&] {
    ++resumed_b;
  });
  EXPECT_EQ(budget.waiting(), 1u);
  budget.give_back_input(20);
  EXPECT_EQ(resumed_b, 0);
  budget.give_back_input(40);
  EXPECT_EQ(resumed_b, 1);
  EXPECT_EQ(budget.waiting(), 0u);

  // A waits for the allowance that B holds, and is woken to claim it when B goes.
  EXPECT_TRUE(budget.try_take_input(kB, 100, 300, true));
  int resumed_a = 0;
  budget.wait_for_room(kA, 50, 300, true, [&] {
    ++resumed_a;
  });
  EXPECT_EQ(resumed_a, 0);
  budget.holder_gone(kB);
  EXPECT_EQ(resumed_a, 1);
  EXPECT_TRUE(budget.try_take_input(kA, 50, 300, true));

  // A forgotten wait is never resumed.
  int resumed_forgotten = 0;
  budget.wait_for_room(kB, 500, 300, false, [&] {
    ++resumed_forgotten;
  });
  budget.forget(kB);
  budget.give_back_input(budget.input_bytes());
  EXPECT_EQ(resumed_forgotten, 0);
}

}  // namespace
}  // namespace rpc::internal
