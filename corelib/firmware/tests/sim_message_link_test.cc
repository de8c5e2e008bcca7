/*
 * Checks that SimMessageLink hands out logged lines in order and once each, that reset empties it,
 * and that one thread may log while another drains.
 */
#include "corelib/firmware/sim_message_link.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace simple_flight {
namespace {

TEST(SimMessageLink, DrainTakesEveryLineInOrderOnce) {
  SimMessageLink link;
  link.reset();
  link.log("first", kMessageInfo);
  link.log("second", kMessageRefusal);
  // Starts with a line in it to show that drainMessages appends and keeps what the caller already
  // has.
  std::vector<std::string> out = {"earlier"};
  link.drainMessages(out);
  EXPECT_EQ(out, (std::vector<std::string>{"earlier", "first", "second"}));
  EXPECT_FALSE(link.hasMessages());
  link.drainMessages(out);
  EXPECT_EQ(out.size(), 3u);
}

TEST(SimMessageLink, ResetEmptiesTheList) {
  SimMessageLink link;
  link.reset();
  link.log("line", kMessageInfo);
  link.update();
  link.reset();
  EXPECT_FALSE(link.hasMessages());
}

TEST(SimMessageLink, LinesLoggedWhileAnotherThreadDrainsAreNeitherLostNorDoubled) {
  SimMessageLink link;
  link.reset();
  constexpr int kLines = 20000;
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) {
      link.log(std::to_string(i), kMessageInfo);
    }
  });
  std::vector<std::string> drained;
  // Drains by count instead of joining the writer first, so that draining and logging overlap.
  while (drained.size() < static_cast<size_t>(kLines)) {
    link.drainMessages(drained);
  }
  writer.join();
  ASSERT_EQ(drained.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) {
    // Line i must read i, so one comparison covers loss, duplication and order.
    ASSERT_EQ(drained[i], std::to_string(i));
  }
}

}  // namespace
}  // namespace simple_flight
