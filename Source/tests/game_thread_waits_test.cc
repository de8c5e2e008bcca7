/*
 * Checks how steps handed over by worker threads run on the game thread, and what their waiters
 * get when the waits end or the engine shuts down. The fixture starts an engine on the test's own
 * thread, which thereby becomes the game thread, while workers come from std::async and block
 * until their step is run or released. Each test therefore starts its worker first, then ticks,
 * ends the waits or shuts down, and reads the outcome last. Waiting on a future that still needs a
 * tick would block the one thread able to run the step.
 */
#include "Source/game_thread_waits.h"

#include <atomic>
#include <future>
#include <memory>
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

class GameThreadWaitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.Write("assets.json", "{}");
    content_.Write("Maps/Empty.json", engine::testing::kEmptyLevel);
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
  }
  void TearDown() override { engine_->Shutdown(); }

  // A worker thread running one step; its outcome is "ran" or the error it got.
  std::future<std::string> startWorker(const std::function<void()>& body) {
    // The body is captured by value because the lambda can outlive the parameter it came in, and
    // std::launch::async forces a real second thread instead of a deferred call on this one.
    return std::async(std::launch::async, [this, body] {
      try {
        waits_.run(body);
        return std::string("ran");
      } catch (const std::exception& error) {
        return std::string(error.what());
      }
    });
  }

  // Spins without ticking, so on return the step is in the queue but cannot have run yet.
  static void untilPosted() {
    while (engine::FGameThreadTaskQueue::Get().NumPending() == 0) std::this_thread::yield();
  }

  void tickUntilReady(std::future<std::string>& outcome) {
    while (outcome.wait_for(std::chrono::seconds(0)) != std::future_status::ready) engine_->Tick();
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  GameThreadWaits waits_;
};

TEST_F(GameThreadWaitsTest, AWorkersStepRunsOnTheGameThreadWithItsResultOrError) {
  const std::thread::id game_thread = std::this_thread::get_id();
  auto value = std::async(std::launch::async, [&] {
    return waits_.call([&] {
      // 7 comes back if the step ran on the test's thread, -1 if it ran on the worker.
      return std::this_thread::get_id() == game_thread ? 7 : -1;
    });
  });
  while (value.wait_for(std::chrono::seconds(0)) != std::future_status::ready) engine_->Tick();
  EXPECT_EQ(value.get(), 7);

  auto failed = startWorker([] {
    throw std::invalid_argument("no such object");
  });
  tickUntilReady(failed);
  EXPECT_EQ(failed.get(), "no such object");

  // On the game thread itself the step runs inline.
  EXPECT_EQ(waits_.call([] {
    return 3;
  }),
            3);
}

TEST_F(GameThreadWaitsTest, EndingReleasesAPendingWaiterAndItsStepNeverRuns) {
  std::atomic<int> runs{0};
  auto outcome = startWorker([&] {
    ++runs;
  });
  untilPosted();
  waits_.end();
  EXPECT_THAT(outcome.get(), ::testing::HasSubstr("simulation is stopping"));
  // A step still queued after the end would run in this frame and raise the count.
  engine_->Tick();
  EXPECT_EQ(runs.load(), 0);

  // Later steps are refused at once, on the game thread as elsewhere.
  EXPECT_THROW(waits_.run([&] {
    ++runs;
  }),
               std::runtime_error);
  auto refused = startWorker([&] {
    ++runs;
  });
  EXPECT_THAT(refused.get(), ::testing::HasSubstr("simulation is stopping"));
  EXPECT_EQ(runs.load(), 0);
}

TEST_F(GameThreadWaitsTest, ARunningStepIsWaitedForWhenTheWaitsEndDuringIt) {
  // The server's stop on the game thread while a worker's step is in progress there.
  auto outcome = startWorker([&] {
    // The step has already begun when it ends the waits, so its waiter gets the normal outcome and
    // not the stopping error.
    waits_.end();
  });
  tickUntilReady(outcome);
  EXPECT_EQ(outcome.get(), "ran");
}

TEST_F(GameThreadWaitsTest, AStepTheEngineDropsAtShutdownReleasesItsWaiter) {
  auto outcome = startWorker([] {});
  untilPosted();
  engine_->Shutdown();
  EXPECT_THAT(outcome.get(), ::testing::HasSubstr("simulation is stopping"));
}

}  // namespace
}  // namespace qalt
