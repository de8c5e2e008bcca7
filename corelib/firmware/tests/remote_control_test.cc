/*
 * Feeds a RemoteControl with fake stick readings and checks what it makes of them: goal values,
 * goal modes, the arming state, API permission and log lines. The helper readAfter sets the
 * sticks, moves the fake clock and calls update; the gesture helpers pass it fixed stick
 * positions. The fixture and the RemoteControl share vehicle_state_ through a pointer, so a test
 * can start in a chosen state by writing the variable and see transitions by reading it. Spacing
 * matters throughout: a step that comes too soon is not read, and a gesture must be held before
 * the state changes.
 */
#include "corelib/firmware/remote_control.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/firmware/tests/firmware_test_support.h"

namespace simple_flight {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using testing_support::FakeBoard;
using testing_support::FakeState;
using testing_support::RecordingSink;

class RemoteControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board_.rc_connected = true;
    rc_.reset();
  }

  // One reading `dt_ms` after the previous step, with the given sticks.
  void readAfter(uint64_t dt_ms, float roll, float pitch, float yaw, float throttle) {
    board_.setSticks(roll, pitch, yaw, throttle);
    board_.now_ms += dt_ms;
    rc_.update();
  }
  // The two gestures mirror each other in roll and yaw, and both need pitch fully negative and
  // throttle at 0.
  void armGesture(uint64_t dt_ms) { readAfter(dt_ms, -1, -1, 1, 0); }
  void disarmGesture(uint64_t dt_ms) { readAfter(dt_ms, 1, -1, -1, 0); }
  void neutral(uint64_t dt_ms) { readAfter(dt_ms, 0, 0, 0, 0); }

  FlightCoreParams params_;
  FakeBoard board_;
  FakeState state_;
  RecordingSink sink_;
  VehicleStateType vehicle_state_ = VehicleStateType::Inactive;
  // Has to stay the last member: members are initialized in declaration order, so the objects
  // whose addresses it takes exist before its constructor runs.
  RemoteControl rc_{&params_, &board_, &board_, &vehicle_state_, &state_, &sink_};
};

TEST_F(RemoteControlTest, ReadsOnlyWhenMoreThanTheReadPeriodHasPassedSinceTheLastReading) {
  vehicle_state_ = VehicleStateType::Armed;
  readAfter(10, 0, 0, 0, 0.5f);
  EXPECT_EQ(rc_.getGoalValue()[3], 0.0f);
  // 20 ms after the reset's reading time: read.
  readAfter(10, 0, 0, 0, 0.5f);
  EXPECT_EQ(rc_.getGoalValue()[3], 0.5f);
  // 10 ms after a reading: not read; 20 ms after it: read.
  readAfter(10, 0, 0, 0, 0.6f);
  EXPECT_EQ(rc_.getGoalValue()[3], 0.5f);
  readAfter(10, 0, 0, 0, 0.6f);
  EXPECT_EQ(rc_.getGoalValue()[3], 0.6f);
  // At 11 ms spacing every step reads.
  for (int i = 1; i <= 5; ++i) {
    // A gap of 10 ms was not read but 11 ms is, so these steps pin the read period to at least 10
    // ms and less than 11.
    readAfter(11, 0, 0, 0, 0.1f * static_cast<float>(i));
    EXPECT_EQ(rc_.getGoalValue()[3], 0.1f * static_cast<float>(i)) << "step " << i;
  }
}

TEST_F(RemoteControlTest, ArmingTimeline) {
  // Each line: the reading, its spacing, the state after it.
  const struct {
    const char* gesture;
    uint64_t dt_ms;
    VehicleStateType after;
  } timeline[] = {
      {"arm", 50, VehicleStateType::Inactive},
      {"arm", 50, VehicleStateType::Inactive},  // exactly 100 ms held is not enough
      {"arm", 50, VehicleStateType::BeingArmed},
      {"neutral", 50, VehicleStateType::BeingArmed},
      {"neutral", 50, VehicleStateType::BeingArmed},
      {"neutral", 50, VehicleStateType::Armed},
      {"disarm", 60, VehicleStateType::Armed},
      {"disarm", 60, VehicleStateType::BeingDisarmed},
      {"neutral", 20, VehicleStateType::Disarmed},
      {"neutral", 20, VehicleStateType::Inactive},
  };
  // Arm readings add up to 50, 100 and 150 ms, and the state changes at 150. The neutral readings
  // need the same before Armed, and disarming changes at 120 ms. After that, one neutral reading
  // each leads to Disarmed and Inactive.
  for (const auto& step : timeline) {
    const std::string gesture = step.gesture;
    if (gesture == "arm") {
      armGesture(step.dt_ms);
    } else if (gesture == "disarm") {
      disarmGesture(step.dt_ms);
    } else {
      neutral(step.dt_ms);
    }
    EXPECT_EQ(vehicle_state_, step.after) << "after " << gesture << " at " << board_.now_ms;
  }
  // Three arm readings give three request lines and two disarm readings give two, so a request is
  // logged at each reading of the gesture, not only at the one that changes the state.
  EXPECT_THAT(sink_.texts(),
              ElementsAre("State:\t Inactive state, Arm request received",
                          "State:\t Inactive state, Arm request received",
                          "State:\t Inactive state, Arm request received", "State:\t Being armed",
                          "State:\t Being armed", "State:\t Being armed", "State:\t Armed",
                          "State:\t Armed state, disarm request received",
                          "State:\t Armed state, disarm request received", "State:\t Disarmed"));
  for (const auto& line : sink_.lines) {
    EXPECT_EQ(line.second, kMessageInfo);
  }
  // Back in Inactive, nothing of the throttle from the armed states may remain in the goal.
  EXPECT_EQ(rc_.getGoalValue(), AxisQuad<float>::zero());
}

TEST_F(RemoteControlTest, TheNeutralGestureIgnoresTheThrottle) {
  for (float throttle : {0.0f, 0.5f, 1.0f, -1.0f}) {
    vehicle_state_ = VehicleStateType::BeingArmed;  // the hold time was cleared on arming
    for (int i = 0; i < 3; ++i) {                   // 150 ms of centred roll, pitch and yaw
      readAfter(50, 0, 0, 0, throttle);
    }
    EXPECT_EQ(vehicle_state_, VehicleStateType::Armed) << "throttle " << throttle;
  }
}

TEST_F(RemoteControlTest, BeingArmedHoldsIdleThrottle) {
  vehicle_state_ = VehicleStateType::BeingArmed;
  // The off-centre sticks must not get through: roll, pitch and yaw stay 0, and the throttle is
  // 0.1 instead of the stick's 0.9.
  readAfter(20, 0.5f, 0.5f, 0.5f, 0.9f);
  EXPECT_EQ(rc_.getGoalValue(), AxisQuad<float>(0, 0, 0, 0.1f));
}

TEST_F(RemoteControlTest, AnInterruptedArmGestureKeepsItsHeldTime) {
  armGesture(30);
  armGesture(30);
  // The neutral reading neither adds to the 60 ms collected so far nor clears them. The next 25 ms
  // make 85, still short of the hold time.
  neutral(30);
  armGesture(25);
  EXPECT_EQ(vehicle_state_, VehicleStateType::Inactive);
  armGesture(25);  // 30 + 30 + 25 + 25 = 110 ms of arm readings
  EXPECT_EQ(vehicle_state_, VehicleStateType::BeingArmed);
}

TEST_F(RemoteControlTest, ANeutralReadingClearsTheDisarmTime) {
  vehicle_state_ = VehicleStateType::Armed;
  disarmGesture(60);
  // Sets the disarm time back to 0. If the first 60 ms were kept, the next reading would make 120
  // and disarm one reading too early.
  neutral(20);
  disarmGesture(60);
  EXPECT_EQ(vehicle_state_, VehicleStateType::Armed);
  disarmGesture(60);
  EXPECT_EQ(vehicle_state_, VehicleStateType::BeingDisarmed);
}

TEST_F(RemoteControlTest, ArmingWithoutHomeThrowsAndTriesAgainAtTheNextNeutralReading) {
  state_.home = testing_support::noGeoPoint();
  vehicle_state_ = VehicleStateType::BeingArmed;
  // 60 ms of neutral is below the hold time. The next reading makes 120 and is the one that tries
  // to arm.
  neutral(60);
  EXPECT_THAT(
      [&] {
        neutral(60);
      },
      ThrowsMessage<std::invalid_argument>(
          HasSubstr("home_geo_point must be supplied to set armed state")));
  EXPECT_EQ(vehicle_state_, VehicleStateType::BeingArmed);
  state_.home = qalt::GeoPoint(1, 2, 3);
  // The failed attempt did not clear the held time, so 20 ms more is enough now that a home point
  // exists.
  neutral(20);
  EXPECT_EQ(vehicle_state_, VehicleStateType::Armed);
}

TEST_F(RemoteControlTest, ArmedSticksScaleByAngleLimitWithAThrottleFloor) {
  vehicle_state_ = VehicleStateType::Armed;
  // Full roll gives the tilt limit of 0.5711987 rad, and half pitch gives half of it. The throttle
  // of 0.05 lies below the floor and comes out as 0.0667, while the later 0.5 passes unchanged.
  readAfter(20, 1.0f, -0.5f, 0.25f, 0.05f);
  const AxisQuad<float>& goal = rc_.getGoalValue();
  EXPECT_FLOAT_EQ(goal[0], 0.5711987f);
  EXPECT_FLOAT_EQ(goal[1], 0.5f * 0.5711987f);  // channel 3 carries the negated pitch
  // Yaw scales by pi rather than by the tilt limit: 0.25 x 3.1415927 = 0.785.
  EXPECT_FLOAT_EQ(goal[2], 0.25f * 3.1415927f);
  EXPECT_FLOAT_EQ(goal[3], 0.06666667f);
  readAfter(20, 0, 0, 0, 0.5f);
  EXPECT_FLOAT_EQ(rc_.getGoalValue()[3], 0.5f);
}

TEST_F(RemoteControlTest, ArmedWithoutRemoteControlAsksForMinimumThrottleOnly) {
  vehicle_state_ = VehicleStateType::Armed;
  board_.rc_connected = false;
  readAfter(20, 1, 1, 1, 1);
  EXPECT_EQ(rc_.getGoalValue(), AxisQuad<float>(0, 0, 0, params_.rc_min_throttle));
}

TEST_F(RemoteControlTest, ModeSwitchPicksRateModesFromItsThreshold) {
  // Channel 4 is the mode switch. The threshold belongs to the rate side: 0.3 selects rates only,
  // 0.29 selects level.
  board_.channels[4] = 0.3f;
  neutral(20);
  EXPECT_EQ(rc_.getGoalMode(), AxisModeSet::ratesOnlyModes());
  board_.channels[4] = 0.29f;
  neutral(20);
  EXPECT_EQ(rc_.getGoalMode(), AxisModeSet::levelModes());
  // NaN counts as no change.
  board_.channels[4] = std::numeric_limits<float>::quiet_NaN();
  neutral(20);
  EXPECT_EQ(rc_.getGoalMode(), AxisModeSet::levelModes());
}

TEST_F(RemoteControlTest, FirstReadingAfterResetSetsModesEvenForASwitchAtZero) {
  params_.default_goal_mode = AxisModeSet::ratesOnlyModes();
  // A new instance is needed because rc_ was already reset with the earlier default. The new
  // default differs from what a switch at 0 selects, so the change to level modes shows that the
  // first reading applied the switch.
  RemoteControl rc(&params_, &board_, &board_, &vehicle_state_, &state_, &sink_);
  rc.reset();
  EXPECT_EQ(rc.getGoalMode(), AxisModeSet::ratesOnlyModes());
  board_.channels[4] = 0.0f;
  board_.now_ms = 20;
  rc.update();
  EXPECT_EQ(rc.getGoalMode(), AxisModeSet::levelModes());
}

TEST_F(RemoteControlTest, ApiPermissionIsLoggedOnlyWhenItChanges) {
  board_.channels[5] = 1.0f;
  neutral(20);
  // The permission is the same as at the reading before, so this one must add no line.
  neutral(20);
  EXPECT_TRUE(rc_.allowApiControl());
  board_.channels[5] = 0.0f;
  neutral(20);
  EXPECT_FALSE(rc_.allowApiControl());
  EXPECT_THAT(sink_.texts(), ElementsAre("API control enabled:\t1", "API control enabled:\t0"));

  // Disconnected: the disconnected permission decides.
  sink_.lines.clear();
  params_.rc_allow_api_when_disconnected = true;
  board_.rc_connected = false;
  // Channel 5 is still 0 from above, so the permission can come only from the disconnected
  // setting.
  neutral(20);
  EXPECT_TRUE(rc_.allowApiControl());
  EXPECT_EQ(sink_.lines.size(), 1u);
}

TEST_F(RemoteControlTest, AlwaysAllowedApiNeverLogsAPermissionChange) {
  params_.rc_allow_api_always = true;
  RemoteControl rc(&params_, &board_, &board_, &vehicle_state_, &state_, &sink_);
  rc.reset();
  for (int i = 0; i < 3; ++i) {
    // Flips the permission switch 0, 1, 0, which would log changes if the permission followed it.
    board_.channels[5] = static_cast<float>(i % 2);
    board_.now_ms += 20;
    rc.update();
  }
  EXPECT_TRUE(rc.allowApiControl());
  EXPECT_TRUE(sink_.lines.empty());
}

TEST_F(RemoteControlTest, AStateTheMachineCannotDriveIsReportedNotThrown) {
  vehicle_state_ = VehicleStateType::Active;
  EXPECT_NO_THROW(neutral(20));
  // A second reading shows that having reported the state once does not make the next update
  // throw.
  EXPECT_NO_THROW(neutral(20));
  EXPECT_EQ(vehicle_state_, VehicleStateType::Active);
}

}  // namespace
}  // namespace simple_flight
