/*
 * Runs PidLoop and ClampedIntegrator on a FakeBoard whose now_ms the tests advance by hand, so the
 * time between two updates is chosen exactly. The loop tests share one order: build with a config,
 * reset, set the goal and measured value, move the clock, update, read the output. Expected
 * outputs are worked out from the gains. Further tests cover refused integrator kinds, settings
 * that survive copying and assignment, and the integrator on its own.
 */
#include "corelib/firmware/pid_loop.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/firmware/clamped_integrator.h"
#include "corelib/firmware/tests/firmware_test_support.h"

namespace simple_flight {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using testing_support::FakeBoard;

TEST(PidLoop, OneUpdateOfEachConfiguration) {
  const struct {
    const char* name;
    PidLoopConfig config;
    float goal;
    float measured;
    // Milliseconds between reset and the single update. The integral row turns 100 ms into 0.1 s,
    // giving 2.0 x 0.5 x 0.1 = 0.1; the derivative row gives 0.01 x 0.5 / 0.01 s = 0.5.
    uint64_t dt_ms;
    float output;
  } cases[] = {
      {"zero error gives zero", PidLoopConfig(0.25f, 0, 0), 1.0f, 1.0f, 3, 0.0f},
      {"rate error of 1 rad/s with the default rate gain", PidLoopConfig(0.25f, 0, 0), 1.0f, 0.0f,
       3, 0.25f},
      {"proportional output is limited to 1", PidLoopConfig(2.0f, 0, 0), 1.0f, 0.0f, 3, 1.0f},
      {"and to -1", PidLoopConfig(2.0f, 0, 0), -1.0f, 0.0f, 3, -1.0f},
      {"bias adds", PidLoopConfig(0.2f, 0, 0, 0.1f), 1.0f, 0.0f, 3, 0.3f},
      {"integral of ki x error x dt", PidLoopConfig(0, 2.0f, 0), 0.5f, 0.0f, 100, 0.1f},
      {"derivative of the error change over dt", PidLoopConfig(0, 0, 0.01f), 0.5f, 0.0f, 10, 0.5f},
      {"no time passed: neither integral nor derivative", PidLoopConfig(0.5f, 2.0f, 0.01f), 0.5f,
       0.0f, 0, 0.25f},
  };
  for (const auto& c : cases) {
    FakeBoard board;
    board.now_ms = 1000;
    PidLoop pid(&board, c.config);
    // Has to run before the clock moves, so that dt_ms counts from here. It also leaves a previous
    // error of 0, which the derivative row measures its change from.
    pid.reset();
    pid.setGoal(c.goal);
    pid.setMeasured(c.measured);
    board.now_ms += c.dt_ms;
    pid.update();
    EXPECT_NEAR(pid.getOutput(), c.output, 1e-6) << c.name;
  }
}

TEST(PidLoop, SecondUpdateInTheSameMillisecondUsesOnlyTheStoredIntegral) {
  FakeBoard board;
  PidLoop pid(&board, PidLoopConfig(0.5f, 2.0f, 1.0f));
  pid.reset();
  pid.setGoal(0.2f);
  board.now_ms = 100;
  pid.update();
  // 0.1 + 0.04 + 2.0 (derivative), limited to 1.
  EXPECT_EQ(pid.getOutput(), 1.0f);
  // Time 0.1 s x error 0.2 x ki 2.0 = 0.04, which is what the first update stored.
  const float integral = 0.1f * 0.2f * 2.0f;
  pid.setGoal(0.4f);
  // The clock has not moved, so dt is 0: the error's jump from 0.2 to 0.4 gives no derivative and
  // the integral stays at 0.04. The result is 0.2 + 0.04 = 0.24.
  pid.update();
  EXPECT_NEAR(pid.getOutput(), 0.4f * 0.5f + integral, 1e-6);
}

TEST(PidLoop, DisabledLoopKeepsItsOutput) {
  FakeBoard board;
  PidLoopConfig config(1.0f, 0, 0);
  config.enabled = false;
  PidLoop pid(&board, config);
  pid.reset();
  pid.setGoal(0.5f);
  board.now_ms = 10;
  pid.update();
  EXPECT_EQ(pid.getOutput(), 0.0f);
}

TEST(PidLoop, OnlyTheClampedIntegratorIsBuilt) {
  FakeBoard board;
  for (int kind : {1, 2, -1}) {
    PidLoopConfig config;
    config.integrator_kind = kind;
    EXPECT_THAT(
        [&] {
          // The constructor itself must throw; no reset or update is needed to reach the check.
          PidLoop pid(&board, config);
        },
        ThrowsMessage<std::invalid_argument>(HasSubstr("PID integrator type is not recognized")));
  }
}

// Loops share one copy of equal settings: each loop must keep exactly the settings it was built
// or assigned with (to the bit: -0 is not 0) however other loops with the same or other settings
// are made, copied and dropped around it.
TEST(PidLoop, KeepsItsOwnSettingsWhileOthersComeAndGo) {
  // Compares settings by bit pattern, because float equality takes -0.0f and 0.0f as the same and
  // would not notice a swapped kd.
  const auto bits = [](const PidLoopConfig& c) {
    std::vector<uint32_t> out;
    for (float value : {c.kp, c.ki, c.kd, c.time_scale, c.min_output, c.max_output, c.output_bias,
                        c.iterm_discount}) {
      uint32_t word;
      std::memcpy(&word, &value, sizeof(word));
      out.push_back(word);
    }
    out.push_back(c.enabled);
    return out;
  };
  PidLoopConfig base(0.5f, 0.25f, 0.0f);
  PidLoopConfig negative_zero = base;
  negative_zero.kd = -0.0f;
  PidLoopConfig disabled = base;
  disabled.enabled = false;
  PidLoopConfig discounted = base;
  discounted.iterm_discount = 0.9999f;
  // Each variant differs from base in one field, so a loop that ends up with another loop's
  // settings shows in the comparison.
  const PidLoopConfig configs[] = {base, negative_zero, disabled, discounted};

  FakeBoard board;
  for (const PidLoopConfig& mine : configs) {
    for (const PidLoopConfig& other : configs) {
      auto original = std::make_unique<PidLoop>(&board, mine);
      PidLoop copy(*original);
      // This is unique_ptr's reset, which destroys the loop. The copy must keep its settings after
      // the loop it came from is gone.
      original.reset();
      PidLoop others(&board, other);
      PidLoop assigned(&board, other);
      assigned = copy;
      { PidLoop passing(&board, mine); }
      // Assigning from temporaries moves others to the settings of mine and back again, letting go
      // of one set each time.
      others = PidLoop(&board, mine);
      others = PidLoop(&board, other);
      EXPECT_EQ(bits(copy.getConfig()), bits(mine));
      EXPECT_EQ(bits(assigned.getConfig()), bits(mine));
      EXPECT_EQ(bits(others.getConfig()), bits(other));
    }
  }

  // And the loop runs on them: only the disabled one keeps its output at 0.
  for (const PidLoopConfig& config : configs) {
    PidLoop pid(&board, config);
    pid.reset();
    pid.setGoal(1.0f);
    board.now_ms += 10;
    pid.update();
    EXPECT_EQ(pid.getOutput() == 0.0f, !config.enabled);
  }
}

TEST(ClampedIntegrator, DiscountsAndClampsToTheOutputRange) {
  PidLoopConfig config(0, 1.0f, 0);
  config.iterm_discount = 0.9999f;
  ClampedIntegrator integrator;
  integrator.set(config, 1.0f);
  // One of the two numbers is 0, so nothing is added and only the discount shows: 1.0 x 0.9999.
  integrator.update(config, 0.003f, 0.0f);
  EXPECT_FLOAT_EQ(integrator.getOutput(), 0.9999f);
  // The sum would be close to 6, so the upper output limit of 1 decides the result.
  integrator.update(config, 1.0f, 5.0f);
  EXPECT_EQ(integrator.getOutput(), 1.0f);
  // The clamp applies to set as well as update: -3 is stored as -1.
  integrator.set(config, -3.0f);
  EXPECT_EQ(integrator.getOutput(), -1.0f);
  integrator.reset();
  EXPECT_EQ(integrator.getOutput(), 0.0f);
}

}  // namespace
}  // namespace simple_flight
