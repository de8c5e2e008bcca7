// One command per vehicle: a newer command, a cancel or a reset stops the running one, and no
// cancel is lost while commands nest or callers queue up.

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/control/tests/fake_multirotor_api.h"

namespace qalt {
namespace {

using testing::BackgroundStepper;
using ::testing::ElementsAre;
using testing::FakeCommand;
using testing::FakeMultirotorApi;
using testing::spinUntil;
using ::testing::ThrowsMessage;

// The fake's control period; its clock steps whole periods of 20 ms.
constexpr double kPeriod = 0.02;

// Runs `hook` once, on the commanding thread, when the fake has received `count` commands.
void onCommandNumber(FakeMultirotorApi& api, size_t count, std::function<void()> hook) {
  auto fired = std::make_shared<std::atomic<bool>>(false);
  api.setCommandHook([&api, count, hook, fired](const FakeCommand&) {
    if (api.commandCount() == count && !fired->exchange(true)) {
      hook();
    }
  });
}

TEST(CommandGuard, NewerCommandEndsRunningMoveWithinOnePeriod) {
  FakeMultirotorApi api;
  std::atomic<TimePointNs> b_called_at{0};
  std::thread b;
  std::thread::id b_thread;
  bool b_result = false;
  // At A's tenth command, B starts landing; A holds until B has raised the cancel flag.
  onCommandNumber(api, 10, [&] {
    b_called_at = api.now();
    b = std::thread([&] {
      b_thread = std::this_thread::get_id();
      b_result = api.land(5);
    });
    ASSERT_TRUE(spinUntil([&] {
      return api.cancelRequested();
    }));
  });

  const bool a_result = api.moveByVelocity(1, 0, 0, 10, DrivetrainKind::FreeDirection, YawTarget());
  b.join();

  EXPECT_FALSE(a_result);
  const TimePointNs a_returned_at = api.taskEventTimes().at(1);
  EXPECT_LE(elapsedBetween(a_returned_at, b_called_at), kPeriod);
  EXPECT_TRUE(b_result);
  // A's task ended before B's began, and every command of B came after A's last one.
  EXPECT_THAT(api.taskEvents(), ElementsAre("start", "end", "start", "end"));
  const std::vector<FakeCommand> commands = api.commands();
  ASSERT_EQ(commands.size(), 10u + 21u);  // B lands in 11 checks, sending twice in 10 of them
  for (size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(commands[i].thread, i < 10 ? std::this_thread::get_id() : b_thread) << i;
  }
  EXPECT_EQ(commands[10].values[2], 0.2f);
}

TEST(CommandGuard, NewerCommandOnFreeRunningClockStartsAfterRunningOneReturned) {
  FakeMultirotorApi api(FakeMultirotorApi::StepMode::kExternal);
  BackgroundStepper stepper(api, kPeriod / 4);
  std::vector<std::string> events_at_first_landing_command;
  bool a_result = true;

  std::thread a([&] {
    a_result = api.moveByVelocity(1, 0, 0, 1000, DrivetrainKind::FreeDirection, YawTarget());
  });
  ASSERT_TRUE(spinUntil([&] {
    return api.commandCount() >= 3;
  }));
  api.setCommandHook([&](const FakeCommand& command) {
    if (command.values[2] == 0.2f && events_at_first_landing_command.empty()) {
      events_at_first_landing_command = api.taskEvents();
    }
  });
  const bool b_result = api.land(100);
  a.join();

  EXPECT_FALSE(a_result);
  EXPECT_TRUE(b_result);
  EXPECT_THAT(events_at_first_landing_command, ElementsAre("start", "end", "start"));
}

// A command nested in another (take-off flying to its point) enters its own guard; a cancel
// raised just before that entry must survive it.
class NestingFake : public FakeMultirotorApi {
 public:
  std::function<void()> before_nested_entry;

  bool moveToPosition(float x, float y, float z, float /*velocity*/, float timeout_sec,
                      DrivetrainKind /*drivetrain*/, const YawTarget& yaw, float /*lookahead*/,
                      float /*adaptive_lookahead*/) override {
    if (before_nested_entry) {
      before_nested_entry();
    }
    SingleTaskCall lock(this);
    // Never reaches its point: only a cancel or the timeout ends it.
    return waitUntilTrue(
               [&] {
                 commandPosition(x, y, z, yaw);
                 return false;
               },
               timeout_sec)
        .isComplete();
  }
};

TEST(CommandGuard, CancelRaisedWhileEnteringNestedCommandIsKept) {
  NestingFake api;
  api.before_nested_entry = [&] {
    api.cancelLastTask();
  };
  const TimePointNs start = api.now();

  EXPECT_FALSE(api.takeoff(20));
  EXPECT_EQ(api.commandCount(), 1u);
  EXPECT_LE(api.secondsSince(start), kPeriod);
  // Only the outermost command runs the task hooks.
  EXPECT_THAT(api.taskEvents(), ElementsAre("start", "end"));
}

TEST(CommandGuard, NewerCommandStopsTakeoffWhileItEntersItsClimb) {
  NestingFake api;
  std::thread b;
  bool b_result = false;
  api.before_nested_entry = [&] {
    b = std::thread([&] {
      b_result = api.moveByVelocity(0, 0, 0, 0.5f, DrivetrainKind::FreeDirection, YawTarget());
    });
    ASSERT_TRUE(spinUntil([&] {
      return api.cancelRequested();
    }));
  };

  EXPECT_FALSE(api.takeoff(20));
  b.join();
  EXPECT_TRUE(b_result);
  const std::vector<FakeCommand> commands = api.commands();
  ASSERT_EQ(commands.size(), 1u + 25u);  // one climb command, then B's 25 periods
  EXPECT_EQ(commands[0].kind, FakeCommand::Kind::Position);
  EXPECT_EQ(commands[1].kind, FakeCommand::Kind::Velocity);
}

TEST(CommandGuard, CancelFromSecondWaitingCallerEndsTheNextRunner) {
  FakeMultirotorApi api;
  std::thread b, c;
  bool b_result = true, c_result = true;
  const auto long_move = [&api] {
    return api.moveByVelocity(0, 1, 0, 2, DrivetrainKind::FreeDirection, YawTarget());
  };
  // While A runs, B and C both queue up behind it.
  onCommandNumber(api, 3, [&] {
    b = std::thread([&] {
      b_result = long_move();
    });
    ASSERT_TRUE(spinUntil([&] {
      return api.waitingCallerCount() == 1;
    }));
    c = std::thread([&] {
      c_result = long_move();
    });
    ASSERT_TRUE(spinUntil([&] {
      return api.waitingCallerCount() == 2;
    }));
  });

  EXPECT_FALSE(long_move());
  b.join();
  c.join();
  // Whichever of B and C ran first was stopped by the other; the last one ran its course.
  EXPECT_NE(b_result, c_result);
  EXPECT_EQ(api.commandCount(), 3u + 1u + 100u);
}

TEST(CommandGuard, CancelWhileIdleDoesNotStopTheNextCommand) {
  FakeMultirotorApi api;
  api.cancelLastTask();
  EXPECT_TRUE(api.land(5));
  EXPECT_FALSE(api.cancelRequested());
}

TEST(CommandGuard, ResetStopsRunningCommandWithoutTaskHooks) {
  FakeMultirotorApi api;
  api.reset();
  api.update();
  std::promise<void> running;
  // A holds at its fifth command until the reset has raised the cancel flag.
  onCommandNumber(api, 5, [&] {
    running.set_value();
    ASSERT_TRUE(spinUntil([&] {
      return api.cancelRequested();
    }));
  });
  auto a = std::async(std::launch::async, [&] {
    return api.moveByVelocity(1, 0, 0, 1000, DrivetrainKind::FreeDirection, YawTarget());
  });
  running.get_future().wait();

  api.reset();
  EXPECT_FALSE(a.get());
  EXPECT_THAT(api.taskEvents(), ElementsAre("start", "end"));
}

TEST(CommandGuard, ResetSucceedsWhileTaskStartFails) {
  FakeMultirotorApi api;
  api.setTaskStartError("autopilot link is down");
  api.reset();
  EXPECT_THAT(
      [&] {
        api.moveByVelocity(1, 0, 0, 1, DrivetrainKind::FreeDirection, YawTarget());
      },
      ThrowsMessage<std::runtime_error>("autopilot link is down"));
  EXPECT_EQ(api.commandCount(), 0u);

  // The failed start released the guard: another thread can run a command.
  api.setTaskStartError("");
  auto other = std::async(std::launch::async, [&] {
    return api.moveByVelocity(1, 0, 0, 0.1f, DrivetrainKind::FreeDirection, YawTarget());
  });
  EXPECT_TRUE(other.get());
  EXPECT_THAT(api.taskEvents(), ElementsAre("start", "end"));
}

TEST(CommandGuard, UnsafeMoveExceptionReleasesTheGuard) {
  FakeMultirotorApi api;
  auto eval = std::make_shared<testing::ScriptedSafetyEval>();
  SafetyVerdict refusal;
  refusal.is_safe = false;
  refusal.reason = kSafetyReasonGeoFence;
  eval->setVerdict(refusal);
  api.attachSafetyEval(eval);
  EXPECT_THROW(api.moveByVelocity(1, 0, 0, 1, DrivetrainKind::FreeDirection, YawTarget()),
               MultirotorApiBase::UnsafeMoveException);
  EXPECT_THAT(api.taskEvents(), ElementsAre("start", "end"));

  api.attachSafetyEval(nullptr);
  auto other = std::async(std::launch::async, [&] {
    return api.moveByVelocity(1, 0, 0, 0.1f, DrivetrainKind::FreeDirection, YawTarget());
  });
  EXPECT_TRUE(other.get());
}

struct ZeroLengthCase {
  const char* name;
  std::function<bool(FakeMultirotorApi&)> call;
};

class ZeroLengthCommand : public ::testing::TestWithParam<ZeroLengthCase> {};

// A zero or negative duration returns true without a command, but still stops the running
// command, since the guard is entered first.
TEST_P(ZeroLengthCommand, ReturnsTrueAndStopsRunningCommand) {
  FakeMultirotorApi api;
  std::thread b;
  bool b_result = false;
  onCommandNumber(api, 3, [&] {
    b = std::thread([&] {
      b_result = GetParam().call(api);
    });
    ASSERT_TRUE(spinUntil([&] {
      return api.cancelRequested();
    }));
  });
  EXPECT_FALSE(api.moveByVelocity(1, 0, 0, 10, DrivetrainKind::FreeDirection, YawTarget()));
  b.join();
  EXPECT_TRUE(b_result);
  EXPECT_THAT(api.taskEvents(), ElementsAre("start", "end", "start", "end"));
  EXPECT_EQ(api.commandCount(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Durations, ZeroLengthCommand,
    ::testing::Values(ZeroLengthCase{"moveByVelocityZero",
                                     [](FakeMultirotorApi& api) {
                                       return api.moveByVelocity(
                                           0, 1, 0, 0, DrivetrainKind::FreeDirection, YawTarget());
                                     }},
                      ZeroLengthCase{"moveByVelocityNegative",
                                     [](FakeMultirotorApi& api) {
                                       return api.moveByVelocity(
                                           0, 1, 0, -1, DrivetrainKind::FreeDirection, YawTarget());
                                     }},
                      ZeroLengthCase{"rotateToYawTimeoutZero",
                                     [](FakeMultirotorApi& api) {
                                       return api.rotateToYaw(90, 0, 5);
                                     }},
                      ZeroLengthCase{"rotateByYawRateDurationNegative",
                                     [](FakeMultirotorApi& api) {
                                       return api.rotateByYawRate(10, -0.5f);
                                     }}),
    [](const ::testing::TestParamInfo<ZeroLengthCase>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace qalt
