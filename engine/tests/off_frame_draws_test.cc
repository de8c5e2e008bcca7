#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "engine/render/render_worker_pool.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace engine {
namespace {

// Returns once `waiting` threads are in WaitForDrawsUnderWay.
void AwaitWaiter(size_t waiting) {
  while (FOffFrameDraws::Get().NumWaiting() < waiting)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A wait ends with the draws that were under way when it began: one begun later does not hold
// it, or a steady stream of draws could hold the game loop for ever.
TEST(OffFrameDraws, AWaitEndsWithTheDrawsUnderWayWhenItBegan) {
  auto first = std::make_unique<FOffFrameDraws::Scope>();
  bool returned = false;
  std::thread waiter([&] {
    FOffFrameDraws::Get().WaitForDrawsUnderWay();
    returned = true;
  });
  AwaitWaiter(1);
  {
    const FOffFrameDraws::Scope later;
    first.reset();
    waiter.join();
    EXPECT_TRUE(returned);
  }
  // With nothing under way, a wait returns at once.
  FOffFrameDraws::Get().WaitForDrawsUnderWay();
}

// An uncapped game loop starts a frame only once the draws under way have ended.
TEST(OffFrameDraws, AnUncappedFrameWaitsForTheDrawsUnderWay) {
  testing::TempContent content;
  content.Write("assets.json", "{}");
  content.Write("Maps/Empty.json", testing::kEmptyLevel);
  UEngine engine(testing::TestEngineConfig(content.Root()));
  ASSERT_TRUE(engine.Start());
  engine.Tick();
  const uint64_t before = UEngine::GetFrameCounter();
  auto drawing = std::make_unique<FOffFrameDraws::Scope>();
  std::atomic<bool> ticked{false};
  uint64_t during = 0;
  std::thread draw([&] {
    // Until the frame waits for the draw, or has run without waiting.
    while (FOffFrameDraws::Get().NumWaiting() == 0 && !ticked)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    during = UEngine::GetFrameCounter();
    drawing.reset();
  });
  engine.Tick();
  ticked = true;
  draw.join();
  EXPECT_EQ(during, before) << "the frame ran beside the draw";
  EXPECT_EQ(UEngine::GetFrameCounter(), before + 1);
}

}  // namespace
}  // namespace engine
