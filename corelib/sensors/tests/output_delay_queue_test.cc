#include "corelib/sensors/output_delay_queue.h"

#include <memory>

#include <gtest/gtest.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/rate_limiter.h"

namespace qalt {
namespace {

struct Sample {
  int value = 0;
};

class OutputDelayQueueTest : public ::testing::Test {
 protected:
  OutputDelayQueueTest() : clock_(std::make_shared<SteppableClock>(0.003)) {
    getGlobalClock(clock_);
  }

  std::shared_ptr<SteppableClock> clock_;
  OutputDelayQueue<Sample> queue_;
};

TEST_F(OutputDelayQueueTest, WithoutLatencyReleasesInTheSameUpdate) {
  queue_.reset();
  for (int i = 1; i <= 3; ++i) {
    clock_->step();
    queue_.push(Sample{i});
    queue_.update();
    EXPECT_EQ(queue_.getOutput().value, i);
    EXPECT_EQ(queue_.getOutputTime(), clock_->nowNanos());
  }
  EXPECT_EQ(queue_.size(), 0u);
}

// 50 Hz samples through a 0.2 s latency: each release is the sample pushed about 0.2 s
// earlier, and the queue holds a steady ten or so.
TEST_F(OutputDelayQueueTest, DelaysEachRecordByTheLatency) {
  RateLimiter limiter;
  limiter.setFrequency(50);
  limiter.reset();
  queue_.setLatency(0.2);
  queue_.reset();
  int pushed = 0;
  for (int step = 1; step <= 1000; ++step) {
    clock_->step();
    limiter.update();
    if (limiter.isDue()) {
      queue_.push(Sample{step});
      ++pushed;
    }
    const int before = queue_.getOutput().value;
    queue_.update();
    const int released = queue_.getOutput().value;
    if (released != before) {
      // The released sample was pushed at least 0.2 s (67 steps) ago, and at most one step late.
      EXPECT_GE(step - released, 67) << "step " << step;
      EXPECT_LE(step - released, 68) << "step " << step;
    }
    if (step > 300) {
      EXPECT_GE(queue_.size(), 9u);
      EXPECT_LE(queue_.size(), 11u);
    }
  }
  EXPECT_GT(pushed, 40);
}

TEST_F(OutputDelayQueueTest, ReleasesAtMostOneRecordPerUpdate) {
  queue_.reset();
  queue_.setLatency(0.01);
  for (int i = 1; i <= 5; ++i) {
    queue_.push(Sample{i});  // all due together after 10 ms
  }
  clock_->stepBy(1);
  for (int i = 1; i <= 5; ++i) {
    queue_.update();
    EXPECT_EQ(queue_.getOutput().value, i);
  }
  queue_.update();
  EXPECT_EQ(queue_.getOutput().value, 5);
}

TEST_F(OutputDelayQueueTest, ResetEmptiesTheQueueAndZeroesTheOutput) {
  queue_.reset();
  queue_.push(Sample{1});
  queue_.update();
  queue_.push(Sample{2});
  queue_.push(Sample{3});
  queue_.reset();
  EXPECT_EQ(queue_.size(), 0u);
  EXPECT_EQ(queue_.getOutput().value, 0);
  EXPECT_EQ(queue_.getOutputTime(), 0u);
  // The ring keeps working after wrapping and growing.
  for (int i = 1; i <= 40; ++i) {
    queue_.push(Sample{i});
    if (i % 3 == 0) {
      queue_.update();
    }
  }
  int expected = queue_.getOutput().value;
  while (queue_.size() > 0) {
    queue_.update();
    EXPECT_EQ(queue_.getOutput().value, ++expected);
  }
  EXPECT_EQ(expected, 40);
}

}  // namespace
}  // namespace qalt
