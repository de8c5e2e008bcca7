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

  // A handler that disconnects the next one and connects another: the next does not run, the
  // new one does, in the same emit.
  calls.clear();
  int fourth = 0;
  int remover = 0;
  remover = signal.connect([&](float) {
    calls.push_back(10);
    signal.disconnect(remover + 1);
    if (fourth == 0)
      fourth = signal.connect([&](float) {
        calls.push_back(12);
      });
  });
  signal.connect([&](float) {
    calls.push_back(11);
  });
  signal.emit(3);
  EXPECT_EQ(calls, (std::vector<int>{1, 3, 10, 12}));
  signal.disconnect(remover);
  signal.disconnect(fourth);
  EXPECT_EQ(signal.size(), 2u);

  // Ids are not reused after a disconnect.
  signal.disconnect(first);
  EXPECT_EQ(signal.connect([](float) {}), 7);
  EXPECT_EQ(signal.size(), 2u);
}

}  // namespace
}  // namespace qalt
