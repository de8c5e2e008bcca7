#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "mavlink/impl/publish_queue_internal.h"

namespace dadizuradu_impl {
namespace {

using namespace std::chrono_literals;

// The publisher's loop as a connection runs it: drain, then sleep until woken.
void consume(PublishQueue<int>& queue, int expected, std::atomic<int>& taken) {
  int value = 0;
  while (taken.load() < expected) {
    while (queue.pop(value)) {
      EXPECT_EQ(value, taken.load());
      taken.fetch_add(1);
    }
    if (taken.load() < expected) {
      queue.waitForMessages();
    }
  }
}

TEST(PublishQueue, NoAppendIsLeftWaitingWhateverTheTiming) {
  // Pushes land at every point of the consumer's drain-then-wait step; a lost wake-up would
  // leave the consumer asleep with messages queued and the test would time out.
  constexpr int kMessages = 200000;
  PublishQueue<int> queue;
  std::atomic<int> taken{0};
  auto consumer = std::async(std::launch::async, [&] {
    consume(queue, kMessages, taken);
  });
  std::mt19937 random(7);
  for (int i = 0; i < kMessages; ++i) {
    queue.push(i);
    if (random() % 64 == 0) {
      std::this_thread::yield();
    }
  }
  ASSERT_EQ(consumer.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(taken.load(), kMessages);
}

TEST(PublishQueue, WakeEndsAWaitOnAnEmptyQueueAndAPendingWakeIsKept) {
  PublishQueue<int> queue;
  auto waiting = std::async(std::launch::async, [&] {
    queue.waitForMessages();
  });
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  queue.wake();
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
  // A wake before the wait (a close racing the publisher) is not lost either.
  queue.wake();
  queue.waitForMessages();
  // Queued messages make the wait return at once.
  queue.push(1);
  queue.waitForMessages();
  int value = 0;
  EXPECT_TRUE(queue.pop(value));
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(queue.pop(value));
}

}  // namespace
}  // namespace dadizuradu_impl
