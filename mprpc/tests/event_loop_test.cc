#include "mprpc/event_loop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace rpc::internal {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Notes what the loop's thread sees, for a test thread that waits on it.
class Notes {
 public:
  void add(int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(value);
    changed_.notify_all();
  }
  // Waits (at most 30 s) until there are `count`.
  std::vector<int> reach(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, 30s, [&] {
      return values_.size() >= count;
    });
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> values_;
};

// A loop on a thread of its own, stopped and joined at the end.
struct RunningLoop {
  RunningLoop()
      : thread([this] {
          loop.run();
        }) {}
  ~RunningLoop() {
    loop.stop();
    thread.join();
  }
  event_loop loop;
  std::thread thread;
};

// A socket pair's end that reads all there is at each event and notes how much it found.
class Reader : public event_loop::watcher {
 public:
  Reader(int fd, Notes& notes) : fd_(fd), notes_(notes) {}
  ~Reader() override { ::close(fd_); }
  void on_events(std::uint32_t) override {
    int bytes = 0;
    char buffer[64];
    for (ssize_t got = 0; (got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      bytes += static_cast<int>(got);
    }
    if (bytes > 0) {  // events for output alone find nothing
      notes_.add(bytes);
    }
  }

 private:
  const int fd_;
  Notes& notes_;
};

TEST(EventLoop, PostsFromAnyThreadRunInTheirOrderAndWakeASleepingLoop) {
  Notes notes;
  RunningLoop running;
  // The loop sleeps between these: each post from another thread must wake it.
  for (int i = 0; i < 3; ++i) {
    running.loop.post(call_task([&notes, i] {
      notes.add(i);
    }));
    ASSERT_EQ(notes.reach(static_cast<std::size_t>(i + 1)).size(), static_cast<std::size_t>(i + 1));
  }
  // On the loop's thread, dispatch runs at once and post after what runs now.
  running.loop.post(call_task([&] {
    running.loop.post(call_task([&notes] {
      notes.add(12);
    }));
    running.loop.dispatch(call_task([&notes] {
      notes.add(10);
    }));
    EXPECT_TRUE(running.loop.on_loop_thread());
    notes.add(11);
  }));
  EXPECT_THAT(notes.reach(6), ElementsAre(0, 1, 2, 10, 11, 12));
  EXPECT_FALSE(running.loop.on_loop_thread());
}

TEST(EventLoop, AWatchedSocketIsToldOfEachArrivalUntilForgotten) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  Notes notes;
  auto reader = std::make_shared<Reader>(pair[0], notes);
  std::weak_ptr<Reader> watched = reader;
  RunningLoop running;
  running.loop.post(call_task([&, owner = std::move(reader)]() mutable {
    running.loop.watch(pair[0], std::move(owner));
    notes.add(-1);
  }));
  ASSERT_EQ(notes.reach(1).size(), 1u);
  // Each arrival after the input was all read is an event of its own, with no wait armed again.
  std::vector<int> expected{-1};
  for (int size : {3, 40, 1}) {
    ASSERT_EQ(::send(pair[1], std::string(static_cast<std::size_t>(size), 'x').data(),
                     static_cast<std::size_t>(size), 0),
              size);
    expected.push_back(size);
    EXPECT_EQ(notes.reach(expected.size()), expected);
  }
  // Once forgotten, the owner goes with the turn.
  running.loop.post(call_task([&] {
    running.loop.forget(pair[0]);
    EXPECT_FALSE(watched.expired());  // still held for the rest of the turn
    running.loop.post(call_task([&] {
      notes.add(watched.expired() ? -2 : -3);
    }));
  }));
  std::vector<int> after = notes.reach(expected.size() + 1);
  EXPECT_EQ(after.back(), -2);
  ::close(pair[1]);
}

TEST(EventLoop, DestroyingALoopLetsGoOfItsOwnersAndTasks) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  Notes notes;
  auto reader = std::make_shared<Reader>(pair[0], notes);
  std::weak_ptr<Reader> watched = reader;
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> held_by_task = held;
  {
    event_loop never_run;
    never_run.watch(pair[0], std::move(reader));
    never_run.post(call_task([held = std::move(held)] {}));
    EXPECT_FALSE(watched.expired());
    EXPECT_FALSE(held_by_task.expired());
  }
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(held_by_task.expired());
  ::close(pair[1]);
}

}  // namespace
}  // namespace rpc::internal
