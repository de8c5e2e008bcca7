#include "corelib/physics/physics_world.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/clock_setup.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/scalable_clock.h"
#include "corelib/foundation/sim_time_control.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/foundation/wall_clock.h"
#include "corelib/physics/fast_physics_engine.h"
#include "corelib/physics/tests/capturing_logger.h"
#include "corelib/physics/tests/test_support.h"
#include "corelib/physics/tests/wait_for.h"

namespace qalt {
namespace {

using testing::BodyRig;
using testing::CapturingLogger;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::waitFor;

constexpr uint64_t kPeriodNs = 1000000;  // 1 ms keeps the threaded tests short

// A world member that counts its updates and can be told what to do in them.
class ProbeObject : public SteppedObject {
 public:
  void update() override {
    SteppedObject::update();
    ++updates;
    if (on_update) {
      on_update();
    }
  }
  void writeReport(ReportWriter& writer) override { writer.writeValue("Probe", 7); }

  std::atomic<int> updates{0};
  int resets = 0;
  // Set before the world's thread starts.
  std::function<void()> on_update;

 protected:
  void doReset() override { ++resets; }
};

class PhysicsWorldTest : public ::testing::Test {
 protected:
  PhysicsWorldTest() : clock_(std::make_shared<SteppableClock>(0.003)) { getGlobalClock(clock_); }

  std::unique_ptr<PhysicsWorld> makeWorld(std::vector<SteppedObject*> objects,
                                          bool start_thread = false) {
    return std::make_unique<PhysicsWorld>(std::make_unique<FastPhysicsEngine>(), objects, kPeriodNs,
                                          false, start_thread);
  }

  std::shared_ptr<SteppableClock> clock_;
};

TEST_F(PhysicsWorldTest, StepAdvancesClockThenMembersThenEngine) {
  BodyRig rig;
  rig.kinematics.reset();
  ProbeObject probe;
  auto world = makeWorld({&probe, &rig.body});
  EXPECT_EQ(probe.resets, 1);
  EXPECT_EQ(world->getName(), "PhysicsWorld");
  // The body is in the engine too; the probe, without a body, only in the world.
  EXPECT_THAT(world->getPhysicsEngine()->getMembers(), ElementsAre(&rig.body));
  EXPECT_EQ(world->getMembers().size(), 3u);  // the report collector comes first

  const TimePointNs before = clock_->nowNanos();
  EXPECT_TRUE(world->worldUpdateCallback(0));
  EXPECT_EQ(clock_->nowNanos() - before, 3000000u);
  EXPECT_EQ(probe.updates, 1);
  // The engine measured the 3 ms the world's own clock step made.
  EXPECT_NEAR(rig.body.getKinematics().linear_velocity.z(), 9.80665f * 0.003f / 2, 1e-6);
}

TEST_F(PhysicsWorldTest, AnObjectAddedDuringAStepWaitsForNoneAndStepsFromTheNext) {
  BodyRig rig;
  ProbeObject holder, added;
  std::atomic<bool> in_step{false};
  std::atomic<bool> release{false};
  holder.on_update = [&] {
    if (holder.updates == 1) {
      in_step = true;
      while (!release) std::this_thread::yield();
    }
  };
  auto world = makeWorld({&holder});
  // The first step holds the world's lock until the add has returned.
  std::thread step([&] {
    std::lock_guard<std::mutex> lock(world->getMutex());
    world->worldUpdateCallback(0);
  });
  waitFor([&] {
    return in_step.load();
  });
  added.reset();
  rig.reset();
  world->addObject(&added);
  world->addObject(&rig.body);
  release = true;
  step.join();
  EXPECT_EQ(added.updates, 0);
  EXPECT_TRUE(world->worldUpdateCallback(0));
  EXPECT_EQ(added.updates, 1);
  // A body joins the engine too, in the order added.
  EXPECT_THAT(world->getPhysicsEngine()->getMembers(), ElementsAre(&rig.body));
  EXPECT_EQ(world->getMembers().size(), 4u);
}

TEST_F(PhysicsWorldTest, AThrowingMemberIsLoggedAndTheOthersStillStep) {
  CapturingLogger logger;
  BodyRig rig;
  rig.kinematics.reset();
  ProbeObject thrower, after;
  thrower.on_update = [] {
    throw std::runtime_error("rotor fell off");
  };
  auto world = makeWorld({&thrower, &after, &rig.body});

  EXPECT_TRUE(world->worldUpdateCallback(0));
  EXPECT_EQ(after.updates, 1);
  EXPECT_GT(rig.body.getKinematics().linear_velocity.z(), 0);
  EXPECT_EQ(logger.count("Exception occurred while updating world: rotor fell off"), 1);
  EXPECT_EQ(logger.messages().at(0).first, -2);

  // Repeated every step, the message is rate-limited.
  for (int i = 0; i < 50; ++i) {
    world->worldUpdateCallback(0);
  }
  EXPECT_EQ(after.updates, 51);
  EXPECT_EQ(logger.count("Exception occurred while updating world: rotor fell off"), 1);
}

TEST_F(PhysicsWorldTest, EveryFailingMemberIsLoggedAtItsOwnRate) {
  CapturingLogger logger;
  ProbeObject first, second, after;
  first.on_update = [] {
    throw std::runtime_error("rotor fell off");
  };
  second.on_update = [] {
    throw 42;
  };
  auto world = makeWorld({&first, &second, &after});
  for (int i = 0; i < 30; ++i) {
    EXPECT_TRUE(world->worldUpdateCallback(0));
  }
  EXPECT_EQ(after.updates, 30);
  EXPECT_EQ(logger.count("Exception occurred while updating world: rotor fell off"), 1);
  EXPECT_EQ(logger.count("Exception occurred while updating world"), 1);
}

// A vehicle as a world holds it: a member that steps independently and wraps a body of its own
// that does too; either may be told to fail.
class FailingBody : public testing::TestRigidBody {
 public:
  FailingBody(Kinematics* kinematics, EnvironmentModel* environment)
      : TestRigidBody(1, Eigen::Matrix3f::Identity(), kinematics, environment) {}
  bool stepsIndependently() const override { return true; }
  void updateKinematics(const BodyKinematics& next) override {
    TestRigidBody::updateKinematics(next);
    if (!fails.empty())
      throw std::runtime_error(fails);
  }
  std::string fails;
};

class VehicleProbe : public SteppedObject {
 public:
  VehicleProbe() : environment(testing::seaLevelHome()), body(&kinematics, &environment) {}
  void update() override {
    SteppedObject::update();
    if (!fails.empty())
      throw std::runtime_error(fails);
  }
  RigidBody* asRigidBody() override { return &body; }
  bool stepsIndependently() const override { return true; }

  Kinematics kinematics;
  EnvironmentModel environment;
  FailingBody body;
  std::string fails;

 protected:
  void doReset() override {
    kinematics.reset();
    body.reset();
  }
};

// Vehicles stepped with their bodies in one run, on several threads, tell their failures as a
// world that steps every member and then every body does: members' in member order, then
// bodies'.
TEST_F(PhysicsWorldTest, VehiclesSteppedWithTheirBodiesTellFailuresInMemberThenBodyOrder) {
  std::vector<std::string> told[2];
  for (bool apart : {false, true}) {
    CapturingLogger logger;
    std::vector<VehicleProbe> vehicles(40);
    std::vector<SteppedObject*> members;
    for (size_t i = 0; i < vehicles.size(); ++i) {
      if (i % 9 == 2)
        vehicles[i].fails = "member " + std::to_string(i);
      if (i % 7 == 3)
        vehicles[i].body.fails = "body " + std::to_string(i);
      members.push_back(&vehicles[i]);
    }
    // A member after the vehicles that steps alone keeps the bodies apart.
    ProbeObject last;
    if (apart)
      members.push_back(&last);
    auto world = makeWorld(members);
    world->setStepThreads(4);
    EXPECT_TRUE(world->worldUpdateCallback(0));
    for (const auto& message : logger.messages()) told[apart].push_back(message.second);
    world.reset();
  }
  std::vector<std::string> expected;
  for (int i = 2; i < 40; i += 9)
    expected.push_back("Exception occurred while updating world: member " + std::to_string(i));
  for (int i = 3; i < 40; i += 7)
    expected.push_back("Exception occurred while updating world: body " + std::to_string(i));
  EXPECT_EQ(told[1], expected);
  EXPECT_EQ(told[0], expected);
}

TEST_F(PhysicsWorldTest, UnknownExceptionIsLoggedWithoutMessage) {
  CapturingLogger logger;
  ProbeObject thrower;
  thrower.on_update = [] {
    throw 42;
  };
  auto world = makeWorld({&thrower});
  EXPECT_TRUE(world->worldUpdateCallback(0));
  EXPECT_EQ(logger.count("Exception occurred while updating world"), 1);
}

TEST_F(PhysicsWorldTest, ReportListsSleepEngineThenMembers) {
  BodyRig rig;
  rig.kinematics.reset();
  ProbeObject probe;
  auto world = makeWorld({&probe, &rig.body});
  world->enableStateReport(true);
  for (int i = 0; i < 112; ++i) {  // one third of a second of 3 ms steps
    world->worldUpdateCallback(0);
  }
  world->updateStateReport();
  const std::string report = world->getDebugReport();
  // No thread ran, so no time was left over: the sleep figure is infinite.
  EXPECT_THAT(report, ::testing::StartsWith("Sleep: inf\nPhys: \nIs Grounded: 0\n"));
  EXPECT_THAT(report, HasSubstr("Force (world): "));
  EXPECT_THAT(report,
              ::testing::ContainsRegex("\ndt: 0\\.003\t0\\.000\t112\nProbe: 7\n\nKinematics\n$"));
}

TEST_F(PhysicsWorldTest, ReportIsNotWrittenBeforeItIsDueOrWhileOff) {
  ProbeObject probe;
  auto world = makeWorld({&probe});
  for (int i = 0; i < 200; ++i) {
    world->worldUpdateCallback(0);
  }
  world->updateStateReport();
  EXPECT_EQ(world->getDebugReport(), "");

  world->enableStateReport(true);
  world->worldUpdateCallback(0);
  world->updateStateReport();
  EXPECT_EQ(world->getDebugReport(), "");
}

TEST_F(PhysicsWorldTest, EnablingReportAfterResetWhileOffTakesEffectAtOnce) {
  ProbeObject probe;
  auto world = makeWorld({&probe});
  world->enableStateReport(true);
  world->enableStateReport(false);
  world->worldUpdateCallback(0);
  world->reset();  // the report timer restarts with the "off" rate
  world->enableStateReport(true);
  for (int i = 0; i < 112; ++i) {
    world->worldUpdateCallback(0);
  }
  world->updateStateReport();
  EXPECT_THAT(world->getDebugReport(), HasSubstr("Probe: 7"));
}

TEST_F(PhysicsWorldTest, ResetResetsEveryMemberAndEngineRestartsTimers) {
  BodyRig rig;
  rig.kinematics.reset();
  ProbeObject probe;
  auto world = makeWorld({&probe, &rig.body});
  world->worldUpdateCallback(0);
  clock_->stepBy(10);  // a long gap, e.g. while the world was paused
  rig.kinematics.reset();
  world->reset();
  EXPECT_EQ(probe.resets, 2);
  world->worldUpdateCallback(0);
  // The engine's step covers 3 ms, not the gap.
  EXPECT_NEAR(rig.body.getKinematics().linear_velocity.z(), 9.80665f * 0.003f / 2, 1e-6);
}

// A reset before the first step, or a second one while nothing stepped (an autopilot holding
// the world), finds the members reset already and must not raise their ordering error.
TEST_F(PhysicsWorldTest, AResetWithNoStepSinceTheLastLeavesTheMembersAsTheyAre) {
  ProbeObject probe;
  auto world = makeWorld({&probe});
  EXPECT_NO_THROW(world->reset());
  EXPECT_NO_THROW(world->reset());
  EXPECT_EQ(probe.resets, 1);
  world->worldUpdateCallback(0);
  EXPECT_NO_THROW(world->reset());
  EXPECT_EQ(probe.resets, 2);
}

TEST_F(PhysicsWorldTest, ThreadStepsUntilPaused) {
  ProbeObject probe;
  auto world = makeWorld({&probe}, /*start_thread=*/true);
  ASSERT_TRUE(waitFor([&] {
    return probe.updates >= 5;
  }));
  world->pause(true);
  EXPECT_TRUE(world->isPaused());
  // A pass already past its pause check may finish one more step.
  world->lock();
  world->unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int settled = probe.updates;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(probe.updates, settled);

  world->pause(false);
  EXPECT_TRUE(waitFor([&] {
    return probe.updates >= settled + 5;
  }));
}

TEST_F(PhysicsWorldTest, ContinueForTimeEndsPaused) {
  ProbeObject probe;
  auto world = makeWorld({&probe}, /*start_thread=*/true);
  world->pause(true);
  for (bool start_paused : {true, false}) {
    world->pause(start_paused);
    const int before = probe.updates;
    world->continueForTime(0.03);
    ASSERT_TRUE(waitFor([&] {
      return world->isPaused();
    })) << start_paused;
    EXPECT_GT(probe.updates, before) << start_paused;
  }
  EXPECT_THAT(
      [&] {
        world->continueForTime(-1);
      },
      ::testing::ThrowsMessage<std::invalid_argument>(
          HasSubstr("seconds must be finite and not negative, got -1")));
}

TEST_F(PhysicsWorldTest, ACountedRunTakesExactlyItsStepsThenPauses) {
  struct Case {
    uint32_t frames;
    uint64_t steps_per_frame;
    int steps;
  };
  ProbeObject probe;
  auto world = makeWorld({&probe}, /*start_thread=*/true);
  for (const Case& c : {Case{3, 1, 3}, Case{2, 7, 14}, Case{1, 0, 1}, Case{0, 5, 0}}) {
    SCOPED_TRACE(std::to_string(c.frames) + " x " + std::to_string(c.steps_per_frame));
    world->pause(true);
    world->lock();  // a step under way as the pause came ends first
    world->unlock();
    const int before = probe.updates;
    const uint64_t pauses = world->pauseCount();
    world->continueForFrames(c.frames, c.steps_per_frame);
    ASSERT_TRUE(world->waitForPauseAfter(pauses, [] {
      return false;
    }));
    EXPECT_TRUE(world->isPaused());
    // The pause came inside the run's last step, which finishes before the lock is free.
    world->lock();
    world->unlock();
    EXPECT_EQ(probe.updates - before, c.steps);
  }
}

TEST_F(PhysicsWorldTest, TheLargestCountedRunGoesOnUntilAPauseEndsItEitherWay) {
  ProbeObject probe;
  auto world = makeWorld({&probe}, /*start_thread=*/true);
  for (bool resume : {true, false}) {
    SCOPED_TRACE(resume ? "resumed" : "paused");
    world->pause(true);
    world->continueForFrames(std::numeric_limits<uint32_t>::max(),
                             std::numeric_limits<uint64_t>::max());
    const int before = probe.updates;
    ASSERT_TRUE(waitFor([&] {
      return probe.updates >= before + 20;
    }));
    EXPECT_FALSE(world->isPaused());
    // Either pause ends the count: a later step never pauses the world by it.
    const uint64_t pauses = world->pauseCount();
    world->pause(!resume);
    if (resume) {
      const int resumed = probe.updates;
      ASSERT_TRUE(waitFor([&] {
        return probe.updates >= resumed + 20;
      }));
      EXPECT_FALSE(world->isPaused());
      EXPECT_EQ(world->pauseCount(), pauses);
    } else {
      EXPECT_EQ(world->pauseCount(), pauses + 1);
    }
  }
}

TEST_F(PhysicsWorldTest, AWaitForThePauseEndsWhenItsStopSaysSo) {
  ProbeObject probe;
  auto world = makeWorld({&probe}, /*start_thread=*/true);
  std::atomic<bool> stop{false};
  std::atomic<int> outcome{-1};
  std::thread waiter([&] {
    outcome = world->waitForPauseAfter(world->pauseCount(), [&] {
      return stop.load();
    });
  });
  stop = true;
  world->wakePauseWaits();
  waiter.join();
  EXPECT_EQ(outcome, 0);
  EXPECT_FALSE(world->isPaused());
}

// Records the engine side's game pause, in order with the physics pause.
class RecordingTimeControl : public SimTimeControl {
 public:
  explicit RecordingTimeControl(std::vector<std::string>& calls_in) : calls(calls_in) {}
  void setGamePaused(bool is_paused) override {
    calls.push_back(is_paused ? "game:paused" : "game:running");
  }
  std::vector<std::string>& calls;
};

TEST_F(PhysicsWorldTest, PauseAndResumeStopAndRestartTheClockWithoutAJumpBack) {
  // The multirotor mode's set-up: a steppable global clock stepped by the physics world's thread.
  int64_t period_ns = kDefaultPhysicsPeriodNs;
  std::shared_ptr<ClockBase> clock = createMultirotorClock("SteppableClock", 1, period_ns);
  getGlobalClock(clock);
  std::vector<std::string> calls;
  RecordingTimeControl control(calls);
  SimTimeControl* previous = getSetSimTimeControl();
  getSetSimTimeControl(&control);
  ProbeObject probe;
  auto world = makeWorld({&probe}, /*start_thread=*/true);
  const auto pause_physics = [&](bool is_paused) {
    calls.push_back(is_paused ? "physics:paused" : "physics:running");
    world->pause(is_paused);
  };
  const TimePointNs start = clock->nowNanos();
  const TimePointNs step_ns = 3000000;
  TimePointNs last = start;
  // Every reading is a whole number of steps from the start and none is below the one before.
  const auto read = [&] {
    const TimePointNs now = clock->nowNanos();
    EXPECT_GE(now, last);
    EXPECT_EQ((now - start) % step_ns, 0u);
    last = now;
    return now;
  };

  ASSERT_TRUE(waitFor([&] {
    return read() >= start + 3 * step_ns;
  }));
  pauseSimulation(true, pause_physics);
  // A step already past its pause check may still run; none after it.
  world->lock();
  world->unlock();
  const TimePointNs at_pause = read();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_LE(read(), at_pause + step_ns);

  pauseSimulation(false, pause_physics);
  EXPECT_TRUE(waitFor([&] {
    return read() >= at_pause + 5 * step_ns;
  }));
  world.reset();
  getSetSimTimeControl(previous);
  EXPECT_EQ(calls, (std::vector<std::string>{"physics:paused", "game:paused", "physics:running",
                                             "game:running"}));
}

TEST_F(PhysicsWorldTest, AScalableClockStandsStillWhileTheWorldIsPaused) {
  // Wall time as the clock sees it: the real one plus whatever the test adds during the pause,
  // far more than the test can run for.
  constexpr TimePointNs kSkippedNs = 100000ULL * 1000000000ULL;
  auto skipped = std::make_shared<std::atomic<TimePointNs>>(0);
  auto clock = std::make_shared<ScalableClock>(1, 0, [skipped] {
    return wallTimeNanos() + skipped->load();
  });
  getGlobalClock(clock);
  // A falling body: its speed counts the simulated time of every step it takes.
  BodyRig rig;
  rig.kinematics.reset();
  ProbeObject probe;
  // Written in the steps, read under the world's lock.
  TimePointNs last_step = 0;
  TimePointNs longest_step = 0;
  probe.on_update = [&] {
    const TimePointNs now = clock->nowNanos();
    if (last_step != 0) {
      longest_step = std::max(longest_step, now - last_step);
    }
    last_step = now;
  };
  auto world = makeWorld({&probe, &rig.body}, /*start_thread=*/true);
  ASSERT_TRUE(waitFor([&] {
    return probe.updates >= 5;
  }));
  world->pause(true);
  ASSERT_TRUE(waitFor([&] {
    return clock->isPaused();
  }));
  world->lock();
  const TimePointNs at_pause = clock->nowNanos();
  const TimePointNs step_before = last_step;
  const float speed_before = rig.body.getKinematics().linear_velocity.z();
  longest_step = 0;
  const int updates_before = probe.updates;
  world->unlock();
  *skipped += kSkippedNs;
  EXPECT_EQ(clock->nowNanos(), at_pause);

  const auto wall_before = std::chrono::steady_clock::now();
  world->pause(false);
  ASSERT_TRUE(waitFor([&] {
    return probe.updates >= updates_before + 5;
  }));
  world->pause(true);
  ASSERT_TRUE(waitFor([&] {
    return clock->isPaused();
  }));
  const auto wall_ran = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - wall_before)
                            .count();
  world->lock();
  const TimePointNs at_second_pause = clock->nowNanos();
  const TimePointNs step_after = last_step;
  const float speed_after = rig.body.getKinematics().linear_velocity.z();
  const TimePointNs longest = longest_step;
  world->unlock();

  // Simulated time ran only while the world did, and no step took in the pause.
  EXPECT_LE(at_second_pause - at_pause, static_cast<TimePointNs>(wall_ran));
  EXPECT_LT(longest, kSkippedNs / 2);
  // The body fell for the steps' time alone.
  EXPECT_NEAR(speed_after - speed_before,
              9.80665 * static_cast<double>(step_after - step_before) * 1e-9, 1e-3);

  // A world that goes while paused leaves the clock running.
  world.reset();
  EXPECT_FALSE(clock->isPaused());
}

TEST_F(PhysicsWorldTest, StopFromInsideTheStepDoesNotDeadlock) {
  ProbeObject probe;
  auto world = makeWorld({&probe});
  PhysicsWorld* raw = world.get();
  probe.on_update = [raw] {
    raw->stopAsyncUpdator();
  };
  world->startAsyncUpdator();
  ASSERT_TRUE(waitFor([&] {
    return probe.updates >= 1;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(probe.updates, 1);  // the loop ended after that pass
  world.reset();                // joins the thread the stop could not
}

TEST_F(PhysicsWorldTest, DestructionJoinsTheRunningThread) {
  ProbeObject probe;  // outlives the world
  auto world = makeWorld({&probe}, /*start_thread=*/true);
  ASSERT_TRUE(waitFor([&] {
    return probe.updates >= 3;
  }));
  world.reset();
  const int final_count = probe.updates;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(probe.updates, final_count);
}

}  // namespace
}  // namespace qalt
