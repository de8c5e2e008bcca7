/*
 * Steps a MarkovNoiseProcess on a clock the test controls and checks its spread, its replay after
 * a reset and its refusal of a bad time constant. The process takes its time from the global
 * clock, so that is set first, and each update follows a clock step.
 */
#include "corelib/sensors/markov_noise_process.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/steppable_clock.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(MarkovNoiseProcess, SettlesAtItsStationarySpread) {
  constexpr double kDt = 0.02, kTau = 1, kSigma = 2;
  auto clock = std::make_shared<SteppableClock>(kDt);
  getGlobalClock(clock);
  MarkovNoiseProcess process(kTau, kSigma);
  process.reset();
  double sum_sq = 0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    clock->step();
    process.update();
    sum_sq += process.getOutput() * process.getOutput();
  }
  // x' = a x + (1 - a) sigma n has variance sigma^2 (1 - a) / (1 + a).
  const double a = std::exp(-kDt / kTau);
  // Here a = exp(-0.02) = 0.9802, so the spread is 2 * sqrt(0.0198 / 1.9802) = 0.2.
  const double expected = kSigma * std::sqrt((1 - a) / (1 + a));
  EXPECT_NEAR(std::sqrt(sum_sq / n), expected, 0.02 * expected);
}

TEST(MarkovNoiseProcess, ResetReplaysTheSequenceFromTheInitialValue) {
  auto clock = std::make_shared<SteppableClock>(0.02);
  getGlobalClock(clock);
  MarkovNoiseProcess process(10, 1, 0.5f);
  process.reset();
  auto run = [&] {
    std::vector<float> values;
    for (int i = 0; i < 50; ++i) {
      clock->step();
      process.update();
      values.push_back(process.getOutput());
    }
    return values;
  };
  const std::vector<float> first = run();
  // The clock jumps between the runs, so reset must also take up the current time; otherwise the
  // first update would span the gap and the values would differ.
  clock->stepBy(3);
  process.reset();
  EXPECT_FLOAT_EQ(process.getOutput(), 0.5f);
  EXPECT_EQ(run(), first);
}

TEST(MarkovNoiseProcess, RejectsATimeConstantThatIsNotPositive) {
  EXPECT_THAT(
      [] {
        MarkovNoiseProcess(0, 1);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("expected a positive, finite time")));
}

}  // namespace
}  // namespace qalt
