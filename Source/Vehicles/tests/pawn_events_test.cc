#include "Source/Vehicles/pawn_events.h"

#include <vector>

#include <gtest/gtest.h>

namespace qalt {
namespace {

TEST(PawnSignal, HandlersRunInIdOrderAndMayDisconnectThemselves) {
  PawnSignal<float> signal;
  std::vector<int> calls;
  const int first = signal.connect([&](float) {
    calls.push_back(1);
  });
  int second = 0;
  second = signal.connect([&](float) {
    calls.push_back(2);
    signal.disconnect(second);
  });
  signal.connect([&](float dt) {
    calls.push_back(static_cast<int>(dt));
  });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);

  signal.emit(3);
  signal.emit(3);
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 1, 3}));

  // Ids are not reused after a disconnect.
  signal.disconnect(first);
  EXPECT_EQ(signal.connect([](float) {}), 4);
  EXPECT_EQ(signal.size(), 2u);
}

TEST(PawnSignal, HandlersMayDisconnectLaterOnesAndConnectNewOnesWhileItRuns) {
  PawnSignal<int> signal;
  std::vector<int> calls;
  int third = 0;
  signal.connect([&](int) {
    calls.push_back(1);
    signal.disconnect(third);
  });
  // Not the last one: the handler it connects runs in the same emit.
  signal.connect([&](int round) {
    calls.push_back(2);
    if (round == 0)
      signal.connect([&](int) {
        calls.push_back(5);
      });
  });
  third = signal.connect([&](int) {
    calls.push_back(3);
  });
  signal.connect([&](int) {
    calls.push_back(4);
  });
  signal.emit(0);
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 4, 5}));
  calls.clear();
  signal.emit(1);
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 4, 5}));

  // The last one's new handler waits for the next emit, as one connected after the emit would.
  PawnSignal<int> last;
  std::vector<int> order;
  last.connect([&](int round) {
    order.push_back(round);
    if (round == 0)
      last.connect([&](int r) {
        order.push_back(10 + r);
      });
  });
  last.emit(0);
  last.emit(1);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 11}));
  // A disconnect of an id that is gone, or never was, changes nothing.
  last.disconnect(7);
  last.disconnect(third);
  EXPECT_EQ(last.size(), 2u);
}

}  // namespace
}  // namespace qalt
