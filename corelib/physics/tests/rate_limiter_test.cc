#include "corelib/physics/rate_limiter.h"

#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/steppable_clock.h"

namespace qalt {
namespace {

// The steps (of 10 ms, numbered from 1) at which the limiter fires within one second.
std::vector<int> firingSteps(float frequency_hz, float startup_delay_s) {
  auto clock = std::make_shared<SteppableClock>(0.01);
  getGlobalClock(clock);
  RateLimiter limiter;
  limiter.setFrequency(frequency_hz);
  limiter.setStartupDelay(startup_delay_s);
  limiter.reset();
  std::vector<int> fired;
  for (int step = 1; step <= 100; ++step) {
    clock->step();
    limiter.update();
    if (limiter.isDue()) {
      fired.push_back(step);
    }
  }
  return fired;
}

TEST(RateLimiter, FiresOncePerIntervalAfterTheStartupDelay) {
  using ::testing::ElementsAre;
  EXPECT_THAT(firingSteps(4, 0), ElementsAre(25, 50, 75, 100));
  // The first firing waits for the delay; the interval then counts from that firing.
  EXPECT_THAT(firingSteps(4, 0.5f), ElementsAre(50, 75, 100));
  EXPECT_TRUE(firingSteps(0, 0).empty());  // zero frequency: practically never
  // Faster than the updates: every update fires, never more.
  EXPECT_EQ(firingSteps(1000, 0).size(), 100u);
}

TEST(RateLimiter, IgnoresOrderingErrors) {
  RateLimiter limiter;
  EXPECT_NO_THROW(limiter.update());
  limiter.reset();
  EXPECT_NO_THROW(limiter.reset());
}

}  // namespace
}  // namespace qalt
