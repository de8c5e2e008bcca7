#include "Source/game_thread_dispatch.h"

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/runtime/engine.h"
#include "engine/runtime/game_thread.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

// A failing engine step reaches the waiting caller as its own error, and the game thread goes
// on serving the next caller.
TEST(DispatchToGameThread, RethrowsInTheWaiterAndKeepsServing) {
  engine::testing::TempContent content;
  content.Write("assets.json", "{}");
  content.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
  engine::UEngine engine(engine::testing::TestEngineConfig(content.Root()));
  ASSERT_TRUE(engine.Start());

  bool inline_ran = false;
  dispatchToGameThread([&] {
    inline_ran = true;
  });
  EXPECT_TRUE(inline_ran);

  std::promise<std::string> outcome;
  std::atomic<bool> second_ran{false};
  std::thread worker([&] {
    try {
      dispatchToGameThread([] {
        throw std::invalid_argument("no actor named Cube");
      });
      outcome.set_value("returned");
    } catch (const std::invalid_argument& error) {
      outcome.set_value(error.what());
    }
    dispatchToGameThread([&] {
      second_ran = true;
    });
  });
  // Frames until the worker's second task has run; each frame runs the tasks posted so far.
  while (!second_ran) {
    engine.Tick();
  }
  worker.join();
  EXPECT_EQ(outcome.get_future().get(), "no actor named Cube");
}

TEST(DispatchToGameThread, ShutdownWakesTheWaiterWithAnError) {
  engine::testing::TempContent content;
  content.Write("assets.json", "{}");
  content.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
  engine::UEngine engine(engine::testing::TestEngineConfig(content.Root()));
  ASSERT_TRUE(engine.Start());

  std::promise<std::string> outcome;
  std::thread worker([&] {
    try {
      dispatchToGameThread([] {});
      outcome.set_value("ran");
    } catch (const std::runtime_error& error) {
      outcome.set_value(error.what());
    }
  });
  // Shut down only once the task waits, so it cannot have run.
  while (engine::FGameThreadTaskQueue::Get().NumPending() == 0) {
    std::this_thread::yield();
  }
  engine.Shutdown();
  worker.join();
  EXPECT_THAT(outcome.get_future().get(), ::testing::HasSubstr("engine shut down"));
}

}  // namespace
}  // namespace qalt
