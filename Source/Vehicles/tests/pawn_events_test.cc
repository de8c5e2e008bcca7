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

}  // namespace
}  // namespace qalt
