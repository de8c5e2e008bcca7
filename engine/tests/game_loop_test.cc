/*
 * Runs an engine over a small temporary project and checks how a frame orders game-thread tasks,
 * the end of draw, render commands and level travel. Worker threads post tasks that the test
 * thread, acting as the game thread, runs by calling Tick, so a test has to keep ticking, or shut
 * the engine down, before it joins a thread that waits. Each test runs twice, with inline and with
 * threaded rendering.
 */
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/framework/actor.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/runtime/game_thread.h"
#include "engine/runtime/render_thread.h"
#include "engine/tests/test_content.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ATraveller : public AActor {
  QALT_DECLARE_CLASS(ATraveller, AActor)

 public:
  // One list serves all instances and outlives each test, hence the clear in SetUp.
  static std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
  }
  void BeginPlay() override { Log().push_back("begin " + GetWorld()->GetMapName()); }
  // The reason is logged as its enum number, so leaving the first map by travel reads "end First
  // 1".
  void EndPlay(EEndPlayReason::Type reason) override {
    Log().push_back("end " + GetWorld()->GetMapName() + " " + std::to_string(reason));
  }
};
QALT_IMPLEMENT_CLASS(ATraveller, "Traveller", "EngineTest", [](UClass&) {})

class GameLoopTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    content_.Write("assets.json", "{}");
    content_.Write("Maps/First.json", R"({"actors": [{"class": "Traveller", "name": "T1"}]})");
    content_.Write("Maps/Second.json",
                   R"({"world_settings": null, "actors": [{"class": "Traveller", "name": "T2"}]})");
    FEngineConfig config = testing::TestEngineConfig(content_.Root(), "First", 1.0 / 60);
    config.threaded_rendering = GetParam();
    engine_ = std::make_unique<UEngine>(config);
    // Cleared before Start, so that the first map's own "begin First" stays in the log.
    ATraveller::Log().clear();
    ASSERT_TRUE(engine_->Start());
  }

  // Steps frames until `done` or a bound is reached; the bound keeps a broken test finite.
  template <class Pred>
  void TickUntil(Pred done) {
    for (int i = 0; i < 100000 && !done(); ++i) {
      engine_->Tick();
      std::this_thread::yield();
    }
  }

  // Declared before the engine, so it is destroyed after it.
  testing::TempContent content_;
  std::unique_ptr<UEngine> engine_;
};

TEST_P(GameLoopTest, TaskFromAnotherThreadRunsInTheNextFrameAndWakesItsWaiter) {
  std::atomic<bool> posted{false};
  std::thread::id ran_on;
  uint64_t ran_in_frame = 0;
  std::thread worker([&] {
    auto task = FGameThreadTaskQueue::Get().Post([&] {
      ran_on = std::this_thread::get_id();
      ran_in_frame = UEngine::GetFrameCounter();
    });
    // Set only after Post, so the Tick below finds the task already queued.
    posted = true;
    task->Wait();
  });
  while (!posted) std::this_thread::yield();
  const uint64_t frame = UEngine::GetFrameCounter();
  engine_->Tick();
  // The join also makes the worker's wait part of the test: it would hang here if the task never
  // woke it.
  worker.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(ran_in_frame, frame);
}

TEST_P(GameLoopTest, DispatchRunsInlineOnTheGameThread) {
  bool ran = false;
  DispatchToGameThread([&] {
    ran = true;
  });
  EXPECT_TRUE(ran);
  // Nothing pending shows that the call bypassed the queue; waiting there for its own thread would
  // never end.
  EXPECT_EQ(FGameThreadTaskQueue::Get().NumPending(), 0u);
  EXPECT_THROW(DispatchToGameThread([] {
                 throw std::invalid_argument("inline");
               }),
               std::invalid_argument);
}

TEST_P(GameLoopTest, TaskExceptionIsRethrownInTheWaiterAndTheLoopGoesOn) {
  std::promise<std::string> error;
  std::thread worker([&] {
    try {
      DispatchToGameThread([] {
        throw std::invalid_argument("bad pose for Cube");
      });
      error.set_value("no exception");
    } catch (const std::invalid_argument& e) {
      error.set_value(e.what());
    }
  });
  auto result = error.get_future();
  // Polls with a zero timeout, because a blocking get here would stop the ticks the worker is
  // waiting for.
  TickUntil([&] {
    return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  worker.join();
  EXPECT_EQ(result.get(), "bad pose for Cube");
  // A plain bool is enough: the task that sets it runs inside Tick, on the thread that reads it.
  bool later = false;
  std::thread next([&] {
    DispatchToGameThread([&] {
      later = true;
    });
  });
  TickUntil([&] {
    return later;
  });
  next.join();
  EXPECT_TRUE(later);
}

TEST_P(GameLoopTest, ShutdownWakesEveryWaiterWithAnError) {
  constexpr int kWaiters = 4;
  std::atomic<int> queued{0};
  std::vector<std::promise<std::string>> errors(kWaiters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    // The index is captured by value, so each thread fills its own promise.
    threads.emplace_back([&, i] {
      auto task = FGameThreadTaskQueue::Get().Post([] {});
      queued++;
      try {
        task->Wait();
        errors[i].set_value("ran");
      } catch (const std::runtime_error& e) {
        errors[i].set_value(e.what());
      }
    });
  }
  while (queued < kWaiters) std::this_thread::yield();
  engine_->Shutdown();
  for (auto& t : threads) t.join();
  for (auto& e : errors) {
    EXPECT_THAT(e.get_future().get(),
                HasSubstr("engine shut down before the game-thread task ran"));
  }
  // Later posts fail at once instead of blocking.
  std::string late;
  // Uses another thread because a dispatch from the game thread runs inline and would not reach
  // the queue.
  std::thread after([&] {
    try {
      DispatchToGameThread([] {});
    } catch (const std::runtime_error& e) {
      late = e.what();
    }
  });
  after.join();
  EXPECT_THAT(late, HasSubstr("engine shut down"));
}

TEST_P(GameLoopTest, FrameStepsRunTasksTickEndOfDrawRenderCommandsInOrder) {
  std::vector<std::string> order;
  engine_->GameViewport()->OnEndDraw().Add([&] {
    order.push_back("end of draw");
    // Queued during the draw, yet expected to have run by the time Tick returns, in both modes.
    EnqueueRenderCommand("Record", [&] {
      order.push_back("render");
    });
  });
  std::thread poster([] {
    FGameThreadTaskQueue::Get().Post([] {});
  });
  poster.join();
  FGameThreadTaskQueue::Get().Post([&] {
    order.push_back("task");
  });
  engine_->Tick();
  EXPECT_THAT(order, ElementsAre("task", "end of draw", "render"));
}

TEST_P(GameLoopTest, RenderCommandsRunInOrderOnTheRenderSide) {
  std::vector<int> seen;
  std::atomic<bool> on_render_thread{true};
  for (int i = 0; i < 50; ++i) {
    EnqueueRenderCommand("Count", [&, i] {
      seen.push_back(i);
      if (!IsInRenderingThread())
        on_render_thread = false;
    });
  }
  // The vector has no lock, so it may be read only after this flush has waited for the commands.
  FlushRenderingCommands();
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(on_render_thread);
  EXPECT_FALSE(IsInRenderingThread());
}

TEST_P(GameLoopTest, TravelAtTheEndOfTheFrameEndsPlayThenBeginsTheNewLevel) {
  // The name matches "Second" despite its case; the unknown "Third" is refused and leaves the
  // pending travel in place.
  ASSERT_TRUE(engine_->OpenLevel("second"));
  EXPECT_FALSE(engine_->OpenLevel("Third"));
  EXPECT_EQ(engine_->GetWorld()->GetMapName(), "First");
  engine_->Tick();
  EXPECT_EQ(engine_->GetWorld()->GetMapName(), "Second");
  EXPECT_EQ(engine_->GetWorld()->GetWorldSettings(), nullptr);
  EXPECT_THAT(ATraveller::Log(), ElementsAre("begin First", "end First 1", "begin Second"));
}

TEST_P(GameLoopTest, MalformedLevelKeepsTheCurrentWorld) {
  content_.Write("Maps/Broken.json", R"({"actors": [{"class": "NoSuchClass"}]})");
  // The map was written after the engine started, so a rescan is needed for LoadMap to fail on its
  // contents, not on its name.
  engine_->GetAssetRegistry().Scan(content_.Root());
  EXPECT_FALSE(engine_->LoadMap("Broken"));
  EXPECT_EQ(engine_->GetWorld()->GetMapName(), "First");
}

INSTANTIATE_TEST_SUITE_P(RenderModes, GameLoopTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "Threaded" : "Inline";
                         });

}  // namespace
}  // namespace engine
