// Flight commands in a world's step gate: the test's thread steps the world, a worker runs the
// command, as the physics thread and an RPC worker do.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/control/tests/fake_multirotor_api.h"
#include "corelib/physics/step_gate.h"

namespace qalt {
namespace {

using testing::FakeCommand;
using testing::FakeMultirotorApi;

constexpr TimePointNs kStepNs = 3000000;

// Steps the fake's clock through the gate, as a physics world does, until `done`.
void stepUntil(FakeMultirotorApi& api, StepGate& gate, const std::future<bool>& done) {
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    gate.waitUntilSettled([&] {
      return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    if (!gate.tryBeginStep())
      continue;
    api.advance(kStepNs * 1e-9);
    gate.endStep(api.now());
  }
}

TEST(SteppedCommands, ASlowCommandSlowsTheStepsAndKeepsEveryPeriod) {
  FakeMultirotorApi api(FakeMultirotorApi::StepMode::kExternal);
  auto gate = std::make_shared<StepGate>();
  api.setStepGate(gate);
  // Each command takes far longer in wall time than the steps between two periods.
  api.setCommandHook([](const FakeCommand&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  const TimePointNs start = api.now();
  std::promise<bool> finished;
  std::future<bool> done = finished.get_future();
  std::thread worker([&] {
    finished.set_value(
        api.moveByVelocity(1, 0, 0, 0.3f, DrivetrainKind::FreeDirection, YawTarget()));
  });
  // The world was paused as the command came: its first period is at the start.
  ASSERT_TRUE(testing::spinUntil([&] {
    return gate->sleepers() == 1;
  }));
  stepUntil(api, *gate, done);
  worker.join();
  EXPECT_TRUE(done.get());
  // A period of 20 ms ends with the first whole step past it, 7 steps (21 ms) after the last:
  // one command every 21 ms from the start, the last in the period during which 0.3 s passed.
  const std::vector<FakeCommand> commands = api.commands();
  ASSERT_EQ(commands.size(), 16u);
  for (size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i].time - start, i * 7 * kStepNs) << "command " << i;
  }
}

TEST(SteppedCommands, ACancelWakesACommandAsleepInTheGateWithoutAStep) {
  FakeMultirotorApi api(FakeMultirotorApi::StepMode::kExternal);
  auto gate = std::make_shared<StepGate>();
  api.setStepGate(gate);
  const TimePointNs start = api.now();
  auto moving = std::async(std::launch::async, [&] {
    return api.moveByVelocity(1, 0, 0, 10, DrivetrainKind::FreeDirection, YawTarget());
  });
  // Asleep for its second period, holding no step.
  ASSERT_TRUE(testing::spinUntil([&] {
    return gate->sleepers() == 1;
  }));
  EXPECT_EQ(gate->awakeHolders(), 0);
  api.cancelLastTask();
  EXPECT_FALSE(moving.get());
  EXPECT_EQ(api.now(), start);
  EXPECT_EQ(api.commandCount(), 1u);
  EXPECT_EQ(gate->awakeHolders(), 0);
}

}  // namespace
}  // namespace qalt
