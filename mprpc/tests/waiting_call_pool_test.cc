#include "mprpc/waiting_call_pool.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace rpc::internal {
namespace {

using namespace std::chrono_literals;

// Tasks that block until the test opens the gate, and count how many have started and ended.
class Gate {
 public:
  std::function<void()> task() {
    return [this] {
      std::unique_lock<std::mutex> lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [this] {
        return open_;
      });
      ++ended_;
      changed_.notify_all();
    };
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (at most 30 s) until `started` tasks have started and `ended` have ended.
  bool reaches(int started, int ended) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] {
      return started_ == started && ended_ == ended;
    });
  }
  int started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int ended_ = 0;
  bool open_ = false;
};

TEST(WaitingCallPool, EveryTaskRunsAtOnceOnAThreadOfItsOwn) {
  waiting_call_pool pool(64, 10s);
  Gate gate;
  for (int i = 0; i < 20; ++i) {
    pool.run(gate.task());
  }
  ASSERT_TRUE(gate.reaches(20, 0));
  EXPECT_EQ(pool.threads(), 20u);
  gate.open();
  ASSERT_TRUE(gate.reaches(20, 20));
}

// Tries `condition` every millisecond until it holds or 30 s pass.
template <typename Condition>
bool waits_for(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WaitingCallPool, AnIdleThreadTakesTheNextTask) {
  waiting_call_pool pool(64, 10s);
  Gate gate;
  gate.open();
  for (int i = 1; i <= 5; ++i) {
    pool.run(gate.task());
    ASSERT_TRUE(gate.reaches(i, i));
    ASSERT_TRUE(waits_for([&] {
      return pool.idle_threads() == 1;
    }));
  }
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(WaitingCallPool, PastItsThreadCapTasksQueueUntilOneEnds) {
  waiting_call_pool pool(2, 10s);
  Gate gate;
  for (int i = 0; i < 3; ++i) {
    pool.run(gate.task());
  }
  ASSERT_TRUE(gate.reaches(2, 0));
  EXPECT_EQ(pool.threads(), 2u);
  gate.open();
  ASSERT_TRUE(gate.reaches(3, 3));
}

TEST(WaitingCallPool, IdleThreadsEnd) {
  waiting_call_pool pool(64, 1ms);
  Gate gate;
  gate.open();
  pool.run(gate.task());
  ASSERT_TRUE(gate.reaches(1, 1));
  EXPECT_TRUE(waits_for([&] {
    return pool.threads() == 0;
  }));
  // A later task gets a new thread.
  pool.run(gate.task());
  ASSERT_TRUE(gate.reaches(2, 2));
}

TEST(WaitingCallPool, StopWaitsForRunningTasksAndDropsQueuedOnes) {
  Gate gate;
  waiting_call_pool pool(1, 10s);
  pool.run(gate.task());
  // Queued behind the first; what it holds goes once stop drops it.
  auto held = std::make_shared<int>(0);
  pool.run([task = gate.task(), held] {
    task();
  });
  ASSERT_TRUE(gate.reaches(1, 0));
  std::thread stopper([&] {
    pool.stop();
  });
  ASSERT_TRUE(waits_for([&] {
    return held.use_count() == 1;
  }));
  gate.open();
  stopper.join();
  EXPECT_TRUE(gate.reaches(1, 1));
  pool.run(gate.task());  // after stop: never runs
  EXPECT_EQ(gate.started(), 1);
  EXPECT_EQ(pool.threads(), 0u);
}

}  // namespace
}  // namespace rpc::internal
