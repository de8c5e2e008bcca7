#include "mprpc/call_scheduler.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace rpc::internal {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Calls that note their name as they start and, when they block, wait until the test opens
// their gate (the one of their name, or every gate).
class Calls {
 public:
  call_task noting(std::string name, bool blocks) {
    return call_task([this, name = std::move(name), blocks] {
      std::unique_lock<std::mutex> lock(mutex_);
      started_.push_back(name);
      ++running_;
      changed_.notify_all();
      if (blocks) {
        changed_.wait(lock, [&] {
          return all_open_ || open_.count(name) > 0;
        });
      }
      --running_;
      changed_.notify_all();
    });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    all_open_ = true;
    changed_.notify_all();
  }
  void open(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.insert(name);
    changed_.notify_all();
  }
  // Waits (at most 30 s) until `count` calls have started and `running` of them still run.
  bool reach(std::size_t count, int running) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] {
      return started_.size() == count && running_ == running;
    });
  }
  std::vector<std::string> started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  std::set<std::string> open_;
  int running_ = 0;
  bool all_open_ = false;
};

TEST(CallScheduler, ConnectionsTakeTurnsAndEachKeepsItsOrder) {
  call_scheduler scheduler(1, 0);
  scheduler.start();
  Calls calls;
  const auto gate = scheduler.make_lane();
  const auto a = scheduler.make_lane();
  const auto b = scheduler.make_lane();
  scheduler.submit(gate, calls.noting("gate", true));
  ASSERT_TRUE(calls.reach(1, 1));
  // A's backlog came first, all of it before B's.
  for (const char* name : {"a1", "a2", "a3"}) scheduler.submit(a, calls.noting(name, false));
  for (const char* name : {"b1", "b2"}) scheduler.submit(b, calls.noting(name, false));
  calls.open();
  ASSERT_TRUE(calls.reach(6, 0));
  EXPECT_THAT(calls.started(), ElementsAre("gate", "a1", "b1", "a2", "b2", "a3"));
}

TEST(CallScheduler, AConnectionWithCallsRunningLeavesTheReserveToOthers) {
  constexpr std::size_t kWorkers = 2;
  call_scheduler scheduler(kWorkers, 1);
  scheduler.start();
  Calls calls;
  const auto flood = scheduler.make_lane();
  for (int i = 0; i < 10; ++i) scheduler.submit(flood, calls.noting("flood", true));
  ASSERT_TRUE(calls.reach(kWorkers, kWorkers));
  // Another connection's call starts at once on the reserve; a third waits for a worker.
  const auto other = scheduler.make_lane();
  scheduler.submit(other, calls.noting("other", true));
  ASSERT_TRUE(calls.reach(kWorkers + 1, kWorkers + 1));
  const auto third = scheduler.make_lane();
  scheduler.submit(third, calls.noting("third", true));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls.started().size(), kWorkers + 1);
  // The reserve that comes free goes to the third connection, not to the flood's backlog.
  calls.open("other");
  ASSERT_TRUE(calls.reach(kWorkers + 2, kWorkers + 1));
  EXPECT_EQ(calls.started().back(), "third");
  calls.open();
  EXPECT_TRUE(calls.reach(12, 0));
}

TEST(CallScheduler, WithoutThreadsCallsRunAsTurnsOfTheLoopInTheSameOrder) {
  asio::io_context loop;
  call_scheduler scheduler(loop);
  scheduler.start();
  Calls calls;
  const auto a = scheduler.make_lane();
  const auto b = scheduler.make_lane();
  for (const char* name : {"a1", "a2"}) scheduler.submit(a, calls.noting(name, false));
  scheduler.submit(b, calls.noting("b1", false));
  EXPECT_TRUE(calls.started().empty());
  loop.run();
  EXPECT_THAT(calls.started(), ElementsAre("a1", "b1", "a2"));
}

TEST(CallScheduler, StopDropsTheCallsNotStartedAndMayBeCalledFromACall) {
  auto scheduler = std::make_unique<call_scheduler>(1, 0);
  scheduler->start();
  Calls calls;
  const auto lane = scheduler->make_lane();
  auto held = std::make_shared<int>(0);
  std::promise<void> stopped;
  scheduler->submit(lane, call_task([&] {
                      scheduler->stop();
                      stopped.set_value();
                    }));
  scheduler->submit(lane, call_task([held] {
                      ADD_FAILURE() << "a call queued at the stop ran";
                    }));
  ASSERT_EQ(stopped.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(held.use_count(), 1);  // the dropped call and what it held are gone
  scheduler->submit(lane, calls.noting("late", false));
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(calls.started().empty());
  scheduler.reset();
}

}  // namespace
}  // namespace rpc::internal
