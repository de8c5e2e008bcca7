// Ordered methods: one connection's calls of them begin in the order they came, each once the
// one before returned or said it is under way; other connections are not held by them.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mprpc/call_order.h"
#include "mprpc/client.h"
#include "mprpc/server.h"

namespace rpc {
namespace {

using namespace std::chrono_literals;

class OrderedCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<server>("127.0.0.1", 0);
    // Records its number after a short random pause, as a call that its thread starts late does.
    server_->bind("record", [this](int n) {
      thread_local std::minstd_rand pauses(std::random_device{}());
      std::this_thread::sleep_for(std::chrono::microseconds(pauses() % 300));
      std::lock_guard<std::mutex> lock(mutex_);
      recorded_.push_back(n);
      changed_.notify_all();
      return n;
    });
    // Records, says it is under way when asked, then holds until the gate opens.
    server_->bind("hold", [this](int n, bool under_way) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        recorded_.push_back(n);
        changed_.notify_all();
      }
      if (under_way) {
        call_under_way();
      }
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] {
        return open_;
      });
      return n;
    });
    server_->mark_ordered("record");
    server_->mark_ordered("hold");
    server_->suppress_exceptions(true);
    server_->async_run(2);
  }

  void TearDown() override { openGate(); }

  void openGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  bool recordedReach(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] {
      return recorded_.size() >= count;
    });
  }

  std::vector<int> recorded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return recorded_;
  }

  std::unique_ptr<server> server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> recorded_;
  bool open_ = false;
};

TEST_F(OrderedCallsTest, OneConnectionsCallsBeginInTheOrderSent) {
  client sender("127.0.0.1", server_->port());
  constexpr int kCalls = 60;
  std::vector<pending_reply> replies;
  for (int i = 0; i < kCalls; ++i) replies.push_back(sender.async_call("record", i));
  for (pending_reply& reply : replies) reply.get();
  std::vector<int> expected(kCalls);
  for (int i = 0; i < kCalls; ++i) expected[i] = i;
  EXPECT_EQ(recorded(), expected);
}

TEST_F(OrderedCallsTest, ACallUnderWayLetsTheNextBeginWhileItStillRuns) {
  client sender("127.0.0.1", server_->port());
  pending_reply held = sender.async_call("hold", 1, true);
  pending_reply next = sender.async_call("record", 2);
  EXPECT_EQ(next.get().get().as<int>(), 2);
  EXPECT_FALSE(held.wait_for(0ms));
  openGate();
  EXPECT_EQ(held.get().get().as<int>(), 1);
  EXPECT_EQ(recorded(), (std::vector<int>{1, 2}));
}

TEST_F(OrderedCallsTest, ACallNotUnderWayHoldsOnlyItsOwnConnectionsLaterCalls) {
  client first("127.0.0.1", server_->port());
  client second("127.0.0.1", server_->port());
  pending_reply held = first.async_call("hold", 1, false);
  ASSERT_TRUE(recordedReach(1));
  pending_reply behind = first.async_call("record", 2);
  // Another connection's ordered call is not held.
  EXPECT_EQ(second.call("record", 3).get().as<int>(), 3);
  EXPECT_FALSE(behind.wait_for(0ms));
  openGate();
  EXPECT_EQ(behind.get().get().as<int>(), 2);
  held.get();
  EXPECT_EQ(recorded(), (std::vector<int>{1, 3, 2}));
}

TEST_F(OrderedCallsTest, AConnectionThatGoesFreesTheCallsBehindItsHeldOne) {
  {
    client gone("127.0.0.1", server_->port());
    gone.async_call("hold", 1, false);
    ASSERT_TRUE(recordedReach(1));
    gone.async_call("record", 2);
  }
  // The held call still runs to its end; the stop below joins every call's thread, so a call
  // left waiting for its turn would hang it.
  openGate();
  server_->stop();
  EXPECT_EQ(recorded().front(), 1);
}

}  // namespace
}  // namespace rpc
