/*
 * Drives the filter with a hand-stepped clock and compares its output with the exact exponential
 * lag. The tests that advance time first install their clock through getGlobalClock, since update
 * takes no time argument, and call reset before the first update.
 */
#include "corelib/physics/first_order_filter.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/steppable_clock.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(FirstOrderFilter, FollowsTheFirstOrderStepResponse) {
  constexpr double kStep = 0.003, kTau = 0.005;
  auto clock = std::make_shared<SteppableClock>(kStep);
  getGlobalClock(clock);
  FirstOrderFilter filter(kTau, 0, 0);
  filter.reset();
  filter.setInput(1);
  for (int k = 1; k <= 20; ++k) {
    clock->step();
    filter.update();
    // With a 3 ms step and a 5 ms time constant, the first update should give 1 - exp(-0.6), about
    // 0.451.
    EXPECT_NEAR(filter.getOutput(), 1 - std::exp(-k * kStep / kTau), 1e-6) << "update " << k;
  }
}

TEST(FirstOrderFilter, ResetRestoresTheInitialValuesAndRestartsTheLag) {
  auto clock = std::make_shared<SteppableClock>(0.01);
  getGlobalClock(clock);
  FirstOrderFilter filter(1, 100, 0.1f);
  filter.reset();
  clock->stepBy(0.5);
  filter.update();
  EXPECT_NEAR(filter.getOutput(), 0.1 + 99.9 * std::exp(-0.5), 1e-3);

  filter.setInput(7);
  // A long pause before the reset must not count towards the first step after it.
  clock->stepBy(100);
  filter.reset();
  EXPECT_FLOAT_EQ(filter.getOutput(), 100);
  EXPECT_FLOAT_EQ(filter.getInput(), 0.1f);
  clock->step();
  filter.update();
  // Ten milliseconds after the reset the output is about 99.0; had the 100 s pause counted, it
  // would already sit near 0.1.
  EXPECT_NEAR(filter.getOutput(), 0.1 + 99.9 * std::exp(-0.01), 1e-3);
}

TEST(FirstOrderFilter, RejectsATimeConstantThatIsNotPositive) {
  for (float tau : {0.0f, -1.0f, NAN}) {
    EXPECT_THAT(
        [&] {
          FirstOrderFilter(tau, 0, 0);
        },
        ThrowsMessage<std::invalid_argument>(HasSubstr("expected a positive, finite time")));
  }
}

}  // namespace
}  // namespace qalt
