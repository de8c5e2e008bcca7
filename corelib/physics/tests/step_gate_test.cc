// The step gate between a stepping thread (the test's own) and the threads that act between its
// steps, each on a real thread.

#include "corelib/physics/step_gate.h"

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/physics/tests/wait_for.h"

namespace qalt {
namespace {

using testing::waitFor;

bool neverStop() {
  return false;
}

// One full step with the clock reading `now` at its end, once the gate lets it begin.
void step(StepGate& gate, TimePointNs now) {
  gate.waitUntilSettled(neverStop);
  ASSERT_TRUE(gate.tryBeginStep());
  gate.endStep(now);
}

TEST(StepGate, AStepWaitsForEveryHolderAndWakesTheOnesDueByItsEnd) {
  auto gate = std::make_shared<StepGate>();
  // Steps begun so far, counted once the gate lets each begin.
  std::atomic<int> begun{0};
  const auto counted_step = [&](TimePointNs now) {
    gate->waitUntilSettled(neverStop);
    ++begun;
    ASSERT_TRUE(gate->tryBeginStep());
    gate->endStep(now);
  };
  // Each worker acts, sleeps until its time, then records the steps begun by the time it woke
  // and acted again, and leaves.
  std::atomic<int> joined{0};
  std::atomic<int> acted{0};
  std::vector<int> woken_after(2, -1);
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) {
    workers.emplace_back([&, i] {
      std::unique_ptr<StepGate::Place> place = gate->join(true);
      ++joined;
      std::this_thread::yield();
      ++acted;
      EXPECT_TRUE(place->sleepUntil(i == 0 ? 10 : 20, nullptr));
      woken_after[i] = begun.load();
    });
  }
  ASSERT_TRUE(waitFor([&] {
    return joined == 2;
  }));
  // The first step begins only once both have acted and gone to sleep.
  counted_step(5);
  EXPECT_EQ(acted, 2);
  EXPECT_EQ(gate->sleepers(), 2u);  // neither is due at 5
  counted_step(10);                 // the first is due
  counted_step(30);                 // begins only once the first has acted and left
  counted_step(31);
  for (std::thread& worker : workers) worker.join();
  // Each acted on the step that woke it, before the next one began.
  EXPECT_EQ(woken_after[0], 2);
  EXPECT_EQ(woken_after[1], 3);
  EXPECT_EQ(gate->awakeHolders(), 0);
  EXPECT_EQ(gate->sleepers(), 0u);
}

TEST(StepGate, AnAwakeHolderKeepsTheStepFromBeginningUntilItSleeps) {
  auto gate = std::make_shared<StepGate>();
  std::unique_ptr<StepGate::Place> place = gate->join(true);
  EXPECT_FALSE(gate->tryBeginStep());
  std::atomic<bool> stop{false};
  auto settled = std::async(std::launch::async, [&] {
    gate->waitUntilSettled([&] {
      return stop.load();
    });
    return gate->awakeHolders();
  });
  // Only its stop ends the stepper's wait while the holder is awake.
  stop = true;
  gate->wakeStepper();
  EXPECT_EQ(settled.get(), 1);
  place.reset();
  EXPECT_TRUE(gate->tryBeginStep());
  gate->endStep(1);
}

TEST(StepGate, AWatchingPlaceSleepsInTheGateWithoutHoldingSteps) {
  auto gate = std::make_shared<StepGate>();
  std::unique_ptr<StepGate::Place> watcher = gate->join(false);
  EXPECT_TRUE(gate->tryBeginStep());
  gate->endStep(1);
  auto woke = std::async(std::launch::async, [&] {
    return watcher->sleepUntil(3, nullptr);
  });
  ASSERT_TRUE(waitFor([&] {
    return gate->sleepers() == 1;
  }));
  step(*gate, 2);
  EXPECT_EQ(gate->sleepers(), 1u);
  step(*gate, 3);
  EXPECT_TRUE(woke.get());
  // A time the last step reached already is no wait at all.
  EXPECT_TRUE(watcher->sleepUntil(2, nullptr));
}

TEST(StepGate, ARaisedFlagWakesItsSleeperWithoutAStep) {
  auto gate = std::make_shared<StepGate>();
  std::atomic<bool> cancel{false};
  std::atomic<bool> other{false};
  std::unique_ptr<StepGate::Place> bystander_place;
  auto cancelled = std::async(std::launch::async, [&] {
    std::unique_ptr<StepGate::Place> place = gate->join(true);
    return place->sleepUntil(100, &cancel);
  });
  auto bystander = std::async(std::launch::async, [&] {
    std::unique_ptr<StepGate::Place> place = gate->join(true);
    return place->sleepUntil(100, &other);
  });
  ASSERT_TRUE(waitFor([&] {
    return gate->sleepers() == 2;
  }));
  cancel = true;
  gate->interrupt();
  EXPECT_FALSE(cancelled.get());
  // The other flag is clear: its sleeper sleeps on until its step.
  EXPECT_EQ(gate->sleepers(), 1u);
  step(*gate, 100);
  EXPECT_TRUE(bystander.get());
}

TEST(StepGate, ClosingEndsEverySleepAndMakesLaterOnesReturnAtOnce) {
  auto gate = std::make_shared<StepGate>();
  auto slept = std::async(std::launch::async, [&] {
    std::unique_ptr<StepGate::Place> place = gate->join(true);
    const bool first = place->sleepUntil(100, nullptr);
    const bool second = place->sleepUntil(200, nullptr);
    return first || second;
  });
  ASSERT_TRUE(waitFor([&] {
    return gate->sleepers() == 1;
  }));
  gate->close();
  EXPECT_FALSE(slept.get());
  gate->open();
  std::unique_ptr<StepGate::Place> place = gate->join(false);
  auto sleeping = std::async(std::launch::async, [&] {
    return place->sleepUntil(5, nullptr);
  });
  ASSERT_TRUE(waitFor([&] {
    return gate->sleepers() == 1;
  }));
  step(*gate, 5);
  EXPECT_TRUE(sleeping.get());
}

}  // namespace
}  // namespace qalt
