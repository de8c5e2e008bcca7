/*
 * Exercises the channel that decides which goal the firmware flies: one submitted by a command,
 * the one from the sticks, an idle goal or a hover of its own. The tests put motion, motor output,
 * sticks and time into fakes, call the channel as a command would, then step it, since a submitted
 * goal counts only from the next step. The clock moves only when a test moves it, so the 60 ms of
 * silence allowed in flight can be checked to the millisecond. Results are read from the goal and
 * its modes, the vehicle state, the returned message and the lines in the sink. Two tests add a
 * second thread, for the hand-over of goals and for locks after a throw.
 */
#include "corelib/firmware/api_control_channel.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/firmware/tests/firmware_test_support.h"

namespace simple_flight {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::ThrowsMessage;
using testing_support::FakeBoard;
using testing_support::FakeState;
using testing_support::RecordingSink;
using M = AxisGoalMode;

// Lines are counted by this exact text. If the channel's wording changes, this must change with
// it, or the checks that expect no such line would pass without proving anything.
constexpr const char* kHoverLine = "API call was not received, entering hover mode for safety";

// Holds one channel wired to fakes that the tests change between steps. Tests that need another
// default state or a fresh landing state build their own channel on the same fakes, so all of
// their lines land in the one sink.
class ApiControlChannelTest : public ::testing::Test {
 protected:
  ApiControlChannelTest() {
    // Lets requests for API control through whatever the switch position. It is set after channel_
    // was constructed and still counts, because the channel keeps a pointer to the parameters.
    params_.rc_allow_api_always = true;
    board_.now_ms = 1000;
  }

  void SetUp() override { channel_.reset(); }

  // Makes one update at the given time, however far the clock jumps; the time between is not
  // stepped through. The clock is set first, so it has advanced even when the update throws.
  void stepTo(uint64_t now_ms) {
    board_.now_ms = now_ms;
    channel_.update();
  }

  // API control held and flying (motors above idle, climbing).
  void takeOff() {
    std::string message;
    ASSERT_TRUE(channel_.requestApiControl(message));
    // Both conditions are needed to leave the landed state: motors above idle and vertical motion.
    // Down is positive in NED, so -0.5 is a climb.
    board_.avg_motor_output = 0.6f;
    state_.linear_velocity = AxisTriple<float>(0, 0, -0.5f);
    stepTo(board_.now_ms + 3);
    ASSERT_FALSE(channel_.isLanded());
  }

  FlightCoreParams params_;
  FakeBoard board_;
  FakeState state_;
  RecordingSink sink_;
  // Declared last because it takes pointers to the members above, which must be constructed before
  // it and destroyed after it. The fake board fills two of the constructor's parameters.
  ApiControlChannel channel_{&params_, &board_, &board_, &sink_, &state_};
};

TEST_F(ApiControlChannelTest, SilenceWhileFlyingGivesExactlyOneHoverAtTheCurrentPosition) {
  takeOff();
  std::string message;
  const AxisQuad<float> goal(1, 2, 0.5f, -3);
  ASSERT_TRUE(channel_.submitGoal(&goal, &AxisModeSet::ratesOnlyModes(), message));
  const uint64_t submitted = board_.now_ms;
  // Moved after the submission, so the hover goal shows that the position is read when the
  // fallback fires and not when the last goal came.
  state_.position = AxisTriple<float>(4, 5, -6);

  // The limit is exclusive: a goal 60 ms old still holds, one 61 ms old gives way to the hover.
  stepTo(submitted + 60);
  EXPECT_EQ(sink_.count(kHoverLine), 0u);
  EXPECT_EQ(channel_.getGoalMode(), AxisModeSet::ratesOnlyModes());

  stepTo(submitted + 61);
  EXPECT_EQ(sink_.count(kHoverLine), 1u);
  EXPECT_EQ(channel_.getGoalMode(), AxisModeSet::hoverModes());
  // Goals are in axis form, roll, pitch, yaw, throttle, so the roll axis carries y and the pitch
  // axis x. Position (4, 5, -6) therefore becomes (5, 4, 0, -6), with a yaw rate of zero.
  EXPECT_EQ(channel_.getGoalValue(), AxisQuad<float>(5, 4, 0, -6));

  // Keeps stepping every 3 ms without a goal: the hover must neither repeat its line nor start
  // again while the same silence lasts.
  for (uint64_t t = submitted + 64; t <= submitted + 261; t += 3) {
    stepTo(t);
  }
  EXPECT_EQ(sink_.count(kHoverLine), 1u);

  // A new goal ends the hover at once; a later silence hovers again.
  ASSERT_TRUE(channel_.submitGoal(&goal, &AxisModeSet::ratesOnlyModes(), message));
  stepTo(board_.now_ms + 3);
  EXPECT_EQ(channel_.getGoalMode(), AxisModeSet::ratesOnlyModes());
  // The goal is now 103 ms old, so the fallback has been armed again by the new goal and fires a
  // second time.
  stepTo(board_.now_ms + 100);
  EXPECT_EQ(sink_.count(kHoverLine), 2u);
}

TEST_F(ApiControlChannelTest, ARepeatedRequestKeepsTheHoverAndAFreshOneRearmsIt) {
  takeOff();
  std::string message;
  const AxisQuad<float> goal(1, 2, 0.5f, -3);
  ASSERT_TRUE(channel_.submitGoal(&goal, &AxisModeSet::ratesOnlyModes(), message));
  state_.position = AxisTriple<float>(4, 5, -6);
  stepTo(board_.now_ms + 61);
  ASSERT_EQ(sink_.count(kHoverLine), 1u);

  // Control is already held here, so the request must change nothing. If it handed the goal back
  // to the sticks, the vehicle would leave its hover.
  ASSERT_TRUE(channel_.requestApiControl(message));
  stepTo(board_.now_ms + 3);
  EXPECT_EQ(channel_.getGoalMode(), AxisModeSet::hoverModes());
  EXPECT_EQ(channel_.getGoalValue(), AxisQuad<float>(5, 4, 0, -6));

  // Given back and taken again, control follows the sticks until the fallback fires anew.
  channel_.releaseApiControl();
  ASSERT_TRUE(channel_.requestApiControl(message));
  // The silence is counted from this grant. The last submitted goal is already 64 ms old, so with
  // its old time the hover would come at granted + 3 instead of granted + 61.
  const uint64_t granted = board_.now_ms;
  state_.position = AxisTriple<float>(7, 8, -9);
  stepTo(granted + 3);
  EXPECT_EQ(sink_.count(kHoverLine), 1u);
  stepTo(granted + 61);
  EXPECT_EQ(sink_.count(kHoverLine), 2u);
  EXPECT_EQ(channel_.getGoalMode(), AxisModeSet::hoverModes());
  // The new position (7, 8, -9) gives (8, 7, 0, -9), so the second hover takes a fresh position
  // and does not reuse the first one.
  EXPECT_EQ(channel_.getGoalValue(), AxisQuad<float>(8, 7, 0, -9));
}

TEST_F(ApiControlChannelTest, LandedVehicleKeepsItsLastApiGoalHoweverOld) {
  std::string message;
  ASSERT_TRUE(channel_.requestApiControl(message));
  const AxisQuad<float> goal(0, 0, 0, 0.2f);
  ASSERT_TRUE(channel_.submitGoal(&goal, &AxisModeSet::ratesOnlyModes(), message));
  // The vehicle never took off, and the fallback belongs to flight only: even a minute of silence
  // must not start the motors of a vehicle on the ground.
  stepTo(board_.now_ms + 60000);
  EXPECT_EQ(sink_.count(kHoverLine), 0u);
  EXPECT_EQ(channel_.getGoalValue(), goal);
}

TEST_F(ApiControlChannelTest, SubmittedGoalAndModesTakeEffectTogetherAtTheNextStep) {
  takeOff();
  std::string message;
  const AxisQuad<float> goal(1, 2, 3, 4);
  ASSERT_TRUE(channel_.submitGoal(&goal, &AxisModeSet::hoverModes(), message));
  // The submission is only stored so far; the modes are still those left by the step in takeOff.
  // The step takes over values and modes as one.
  EXPECT_EQ(channel_.getGoalMode(), AxisModeSet::levelModes());
  stepTo(board_.now_ms + 3);
  EXPECT_EQ(channel_.getGoalValue(), goal);
  EXPECT_EQ(channel_.getGoalMode(), AxisModeSet::hoverModes());

  // Modes only: the values stay and the goal time is refreshed.
  ASSERT_TRUE(channel_.submitGoal(nullptr, &AxisModeSet::ratesOnlyModes(), message));
  const uint64_t submitted = board_.now_ms;
  stepTo(submitted + 50);
  EXPECT_EQ(channel_.getGoalValue(), goal);
  EXPECT_EQ(channel_.getGoalMode(), AxisModeSet::ratesOnlyModes());
  // The goal with values is 63 ms old by now. That no hover comes proves that the submission
  // without values restarted the 60 ms.
  stepTo(submitted + 60);
  EXPECT_EQ(sink_.count(kHoverLine), 0u);
}

TEST_F(ApiControlChannelTest, GoalsWithoutApiControlAreRefused) {
  std::string message;
  const AxisQuad<float> goal(1, 2, 3, 4);
  // The refusal is told twice: in the message for the caller and as a line of the same text in the
  // sink.
  EXPECT_FALSE(channel_.submitGoal(&goal, nullptr, message));
  EXPECT_EQ(message, "requestApiControl() must be called before using API control");
  EXPECT_THAT(sink_.lines, ElementsAre(Pair(message, kMessageRefusal)));
}

TEST_F(ApiControlChannelTest, SwitchLowRefusesApiControlWithTwoLines) {
  params_.rc_allow_api_always = false;
  // Built after the parameter was cleared. The fixture's own channel writes nothing when it is
  // reset, so the sink holds only the lines of this one.
  ApiControlChannel channel(&params_, &board_, &board_, &sink_, &state_);
  channel.reset();
  std::string message;
  EXPECT_FALSE(channel.requestApiControl(message));
  EXPECT_EQ(message, "Remote Control switch position disallows API control");
  // The caller's message carries the reason alone; the sink gets the reason first and then the
  // general failure line.
  EXPECT_THAT(sink_.lines,
              ElementsAre(Pair("Remote Control switch position disallows API control", 2),
                          Pair("requestApiControl failed", 2)));
  EXPECT_FALSE(channel.holdsApiControl());
}

TEST_F(ApiControlChannelTest, RequestAndReleaseHandControlOverAndBack) {
  std::string message;
  EXPECT_TRUE(channel_.mayRequestApiControl(message));
  EXPECT_TRUE(channel_.requestApiControl(message));
  EXPECT_TRUE(channel_.holdsApiControl());
  channel_.releaseApiControl();
  EXPECT_FALSE(channel_.holdsApiControl());
  // The list is exact, so the question whether control may be requested leaves no line when the
  // answer is yes.
  EXPECT_THAT(sink_.lines, ElementsAre(Pair("requestApiControl was successful", 0),
                                       Pair("releaseApiControl was successful", 0)));
}

// Landing needs motors at or below 0.1 and every linear and angular component below 0.08 in
// magnitude. Leaving the ground needs motors above 0.1 and a vertical speed above 0.01. The gap
// between the two sets of limits keeps the state from flickering.
TEST_F(ApiControlChannelTest, LandedAndFlyingThresholds) {
  const struct {
    const char* name;
    bool flying_before;
    float avg_motor;
    AxisTriple<float> linear;
    AxisTriple<float> angular;
    bool landed_after;
  } cases[] = {
      {"idle motors and slow everywhere: lands",
       true,
       0.1f,
       {0.05f, 0.05f, 0.05f},
       {0.05f, 0.05f, 0.05f},
       true},
      {"a velocity of exactly 0.08: still flying",
       true,
       0.1f,
       {0.05f, 0.08f, 0.05f},
       {0.05f, 0.05f, 0.05f},
       false},
      {"a rotation of 0.08: still flying", true, 0.05f, {0, 0, 0}, {0, 0, -0.08f}, false},
      {"motors above idle: still flying", true, 0.11f, {0, 0, 0}, {0, 0, 0}, false},
      {"landed, climbing at exactly 0.01: still landed",
       false,
       0.5f,
       {0, 0, -0.01f},
       {0, 0, 0},
       true},
      {"landed, climbing at 0.011: flying", false, 0.5f, {0, 0, -0.011f}, {0, 0, 0}, false},
      {"landed, idle motors but moving: still landed", false, 0.1f, {0, 0, 1}, {0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    // The landed state depends on the state before, so each case starts from a fresh channel,
    // which is landed after its reset.
    ApiControlChannel channel(&params_, &board_, &board_, &sink_, &state_);
    channel.reset();
    if (c.flying_before) {
      board_.avg_motor_output = 0.5f;
      // Moving down at 1 with the motors at 0.5 counts as flying too, so the detector looks at
      // vertical speed in either direction.
      state_.linear_velocity = AxisTriple<float>(0, 0, 1);
      channel.update();
      ASSERT_FALSE(channel.isLanded()) << c.name;
    }
    board_.avg_motor_output = c.avg_motor;
    state_.linear_velocity = c.linear;
    state_.angular_velocity = c.angular;
    channel.update();
    EXPECT_EQ(channel.isLanded(), c.landed_after) << c.name;
  }
}

// The landing's descent held up by the ground: the vertical velocity loop sits at its throttle
// floor, above idle, so the detector alone would never see the vehicle land.
TEST_F(ApiControlChannelTest, IdlingOnTheGroundEndsALandingAndATakeOffFollowsAsBefore) {
  takeOff();
  std::string message;
  const AxisModeSet velocity_modes(M::WorldVelocity, M::WorldVelocity, M::AngleRate,
                                   M::WorldVelocity);
  const AxisQuad<float> descent(0, 0, 0, 0.2f);
  ASSERT_TRUE(channel_.submitGoal(&descent, &velocity_modes, message));
  // No controllers run in this test, so the motor output they would give is set by hand, here and
  // after each change of goal.
  board_.avg_motor_output = params_.velocity_min_throttle;
  state_.linear_velocity = AxisTriple<float>(0, 0, 0.01f);
  stepTo(board_.now_ms + 3);
  ASSERT_FALSE(channel_.isLanded());

  // True because the vehicle stands still under a velocity goal that asks it to descend. The idle
  // goal replaces the descent at the next step.
  EXPECT_TRUE(channel_.idleOnGround());
  stepTo(board_.now_ms + 3);
  EXPECT_EQ(channel_.getGoalValue(), AxisQuad<float>(0, 0, 0, params_.rc_min_throttle));
  EXPECT_EQ(channel_.getGoalMode(), AxisModeSet::ratesOnlyModes());
  // Only now can the detector see a landing: the idle throttle is within its motor limit, while
  // the throttle floor of the descent was not.
  board_.avg_motor_output = params_.rc_min_throttle;
  stepTo(board_.now_ms + 3);
  EXPECT_TRUE(channel_.isLanded());

  // Landed, the silence that follows brings no hover: the motors stay idle.
  stepTo(board_.now_ms + 1000);
  EXPECT_EQ(sink_.count(kHoverLine), 0u);
  EXPECT_EQ(channel_.getGoalValue(), AxisQuad<float>(0, 0, 0, params_.rc_min_throttle));

  const AxisQuad<float> climb(0, 0, 0, -0.5f);
  ASSERT_TRUE(channel_.submitGoal(&climb, &velocity_modes, message));
  board_.avg_motor_output = 0.6f;
  state_.linear_velocity = AxisTriple<float>(0, 0, -0.3f);
  stepTo(board_.now_ms + 3);
  EXPECT_FALSE(channel_.isLanded());
  EXPECT_EQ(channel_.getGoalValue(), climb);
}

// A vehicle that still moves on the ground when the landing ends idles once it stands still;
// one not asked to descend never does.
TEST_F(ApiControlChannelTest, IdlingWaitsUntilTheVehicleStandsStillUnderADescent) {
  const AxisModeSet velocity_modes(M::WorldVelocity, M::WorldVelocity, M::AngleRate,
                                   M::WorldVelocity);
  // With these modes the throttle axis is a height, so the same 0.2 is a z to hold and no longer a
  // speed downwards; it must not count as a descent.
  const AxisModeSet velocity_z_modes(M::WorldVelocity, M::WorldVelocity, M::AngleRate,
                                     M::WorldPosition);
  const AxisQuad<float> descent(0, 0, 0, 0.2f);
  const struct {
    const char* name;
    bool api_control;
    AxisQuad<float> goal;
    AxisModeSet modes;
    AxisTriple<float> linear;
    AxisTriple<float> angular;
    bool idles_once_still;
  } cases[] = {
      {"without API control", false, descent, velocity_modes, {}, {}, false},
      {"holding a height", true, descent, velocity_z_modes, {}, {}, false},
      {"asked to climb", true, AxisQuad<float>(0, 0, 0, -0.2f), velocity_modes, {}, {}, false},
      {"asked to hold still", true, AxisQuad<float>::zero(), velocity_modes, {}, {}, false},
      {"still sinking", true, descent, velocity_modes, {0, 0, 0.08f}, {}, true},
      {"drifting", true, descent, velocity_modes, {0.1f, 0, 0}, {}, true},
      {"turning", true, descent, velocity_modes, {}, {0, 0, 0.1f}, true},
  };
  const AxisQuad<float> idle(0, 0, 0, params_.rc_min_throttle);
  for (const auto& c : cases) {
    ApiControlChannel channel(&params_, &board_, &board_, &sink_, &state_);
    channel.reset();
    std::string message;
    ASSERT_TRUE(channel.requestApiControl(message));
    ASSERT_TRUE(channel.submitGoal(&c.goal, &c.modes, message));
    // Released only after the submission, since a goal without control would be refused. From then
    // on the goal follows the sticks, so for this case only the answer of idleOnGround is checked.
    if (!c.api_control) {
      channel.releaseApiControl();
    }
    state_.linear_velocity = c.linear;
    state_.angular_velocity = c.angular;
    // False has two meanings here: either idling does not apply, or the vehicle still moves and
    // the channel remembers to idle it later. The second update tells them apart.
    EXPECT_FALSE(channel.idleOnGround()) << c.name;
    channel.update();
    if (c.api_control) {
      EXPECT_EQ(channel.getGoalValue(), c.goal) << c.name;
      EXPECT_EQ(channel.getGoalMode(), c.modes) << c.name;
    }
    state_.linear_velocity = AxisTriple<float>();
    state_.angular_velocity = AxisTriple<float>();
    // The vehicle stands still now. A remembered request is carried out by this step without
    // another call to idleOnGround.
    channel.update();
    if (c.idles_once_still) {
      EXPECT_EQ(channel.getGoalValue(), idle) << c.name;
      EXPECT_EQ(channel.getGoalMode(), AxisModeSet::ratesOnlyModes()) << c.name;
    } else if (c.api_control) {
      EXPECT_EQ(channel.getGoalValue(), c.goal) << c.name;
    }
  }
}

// A goal that comes before the vehicle stands still ends the wait for it.
TEST_F(ApiControlChannelTest, AGoalAfterTheLandingCancelsAnIdlingNotYetDone) {
  const AxisModeSet velocity_modes(M::WorldVelocity, M::WorldVelocity, M::AngleRate,
                                   M::WorldVelocity);
  const AxisQuad<float> descent(0, 0, 0, 0.2f);
  std::string message;
  ASSERT_TRUE(channel_.requestApiControl(message));
  ASSERT_TRUE(channel_.submitGoal(&descent, &velocity_modes, message));
  state_.linear_velocity = AxisTriple<float>(0.1f, 0, 0);
  EXPECT_FALSE(channel_.idleOnGround());
  // The same descent again, on purpose: an accepted goal ends the wait even when its values are
  // equal. Otherwise the step below, with the vehicle at rest, would idle the motors.
  ASSERT_TRUE(channel_.submitGoal(&descent, &velocity_modes, message));
  state_.linear_velocity = AxisTriple<float>();
  channel_.update();
  EXPECT_EQ(channel_.getGoalValue(), descent);
  EXPECT_EQ(channel_.getGoalMode(), velocity_modes);
}

TEST_F(ApiControlChannelTest, ArmingByApi) {
  std::string message;
  EXPECT_FALSE(channel_.armVehicle(message));
  EXPECT_EQ(message, "Vehicle cannot be armed via API because API has not been given control");

  ASSERT_TRUE(channel_.requestApiControl(message));
  ASSERT_EQ(channel_.getVehicleState(), VehicleStateType::Inactive);
  // The state changes at once, without a step; the idle goal that goes with it is in place only
  // after the next step.
  EXPECT_TRUE(channel_.armVehicle(message));
  EXPECT_EQ(message, "Vehicle is armed");
  EXPECT_EQ(channel_.getVehicleState(), VehicleStateType::Armed);
  stepTo(board_.now_ms + 3);
  EXPECT_EQ(channel_.getGoalValue(), AxisQuad<float>(0, 0, 0, params_.rc_min_throttle));
  EXPECT_EQ(channel_.getGoalMode(), AxisModeSet::ratesOnlyModes());

  // Arming an armed vehicle succeeds, whereas disarming one that is already inactive, at the end
  // of this test, fails.
  EXPECT_TRUE(channel_.armVehicle(message));
  EXPECT_EQ(message, "Vehicle is already armed");

  EXPECT_TRUE(channel_.disarmVehicle(message));
  EXPECT_EQ(message, "Vehicle is disarmed");
  EXPECT_EQ(channel_.getVehicleState(), VehicleStateType::Disarmed);
  stepTo(board_.now_ms + 20);  // the remote control moves Disarmed on to Inactive
  EXPECT_EQ(channel_.getVehicleState(), VehicleStateType::Inactive);
  // A zero throttle stops the motors, unlike the armed idle goal, which keeps them at
  // rc_min_throttle.
  EXPECT_EQ(channel_.getGoalValue(), AxisQuad<float>::zero());
  EXPECT_FALSE(channel_.disarmVehicle(message));
  EXPECT_EQ(message,
            "Vehicle cannot be disarmed because it is not in Active, Armed or BeingArmed state");
}

TEST_F(ApiControlChannelTest, ArmingRefusalsAndTheMissingHome) {
  std::string message;
  ASSERT_TRUE(channel_.requestApiControl(message));
  // Drive the sticks to BeingArmed.
  board_.rc_connected = true;
  // The arm gesture. Held over two steps 60 ms apart, it takes the vehicle from Inactive to
  // BeingArmed, and in that state the API may not arm.
  board_.setSticks(-1, -1, 1, 0);
  stepTo(board_.now_ms + 60);
  stepTo(board_.now_ms + 60);
  ASSERT_EQ(channel_.getVehicleState(), VehicleStateType::BeingArmed);
  EXPECT_FALSE(channel_.armVehicle(message));
  EXPECT_EQ(message,
            "Vehicle cannot be armed because it is not in Inactive, Disarmed or BeingDisarmed "
            "state");

  ApiControlChannel homeless(&params_, &board_, &board_, &sink_, &state_);
  homeless.reset();
  ASSERT_TRUE(homeless.requestApiControl(message));
  // Taken away only after the reset, so that the arming itself is what finds no home. The failed
  // call must leave the state at Inactive.
  state_.home = testing_support::noGeoPoint();
  EXPECT_THAT(
      [&] {
        homeless.armVehicle(message);
      },
      ThrowsMessage<std::invalid_argument>(
          HasSubstr("home_geo_point must be supplied to set armed state")));
  EXPECT_EQ(homeless.getVehicleState(), VehicleStateType::Inactive);
}

// The default state arms the vehicle before anyone asks; the first request is then the arming
// as the caller sees it, and only a vehicle armed by a request (or the sticks) is already armed.
TEST_F(ApiControlChannelTest, AVehicleArmedByItsDefaultIsArmedByTheFirstRequest) {
  params_.default_vehicle_state = VehicleStateType::Armed;
  ApiControlChannel channel(&params_, &board_, &board_, &sink_, &state_);
  channel.reset();
  std::string message;
  ASSERT_TRUE(channel.requestApiControl(message));
  EXPECT_TRUE(channel.armVehicle(message));
  EXPECT_EQ(message, "Vehicle is armed");
  EXPECT_TRUE(channel.armVehicle(message));
  EXPECT_EQ(message, "Vehicle is already armed");
  // Disarmed and armed again before a step: armed by that request.
  EXPECT_TRUE(channel.disarmVehicle(message));
  EXPECT_TRUE(channel.armVehicle(message));
  EXPECT_EQ(message, "Vehicle is armed");
  EXPECT_TRUE(channel.armVehicle(message));
  EXPECT_EQ(message, "Vehicle is already armed");
  // A reset brings the default back: the next request arms again.
  channel.update();
  channel.reset();
  ASSERT_TRUE(channel.requestApiControl(message));
  EXPECT_TRUE(channel.armVehicle(message));
  EXPECT_EQ(message, "Vehicle is armed");
  // Of the five arming requests only the second and fourth find the vehicle already armed by a
  // request.
  EXPECT_EQ(sink_.count("Vehicle is already armed"), 2u);
}

// Control taken and the vehicle armed before the firmware's first step: its motors idle, as they
// do once the sticks have been read, and not stopped.
TEST_F(ApiControlChannelTest, AVehicleArmedByItsDefaultIdlesWhenTakenBeforeTheFirstStep) {
  params_.default_vehicle_state = VehicleStateType::Armed;
  const AxisQuad<float> idle(0, 0, 0, params_.rc_min_throttle);
  ApiControlChannel channel(&params_, &board_, &board_, &sink_, &state_);
  channel.reset();
  std::string message;
  ASSERT_TRUE(channel.requestApiControl(message));
  ASSERT_TRUE(channel.armVehicle(message));
  EXPECT_EQ(message, "Vehicle is armed");
  board_.now_ms += 3;
  channel.update();
  EXPECT_EQ(channel.getGoalValue(), idle);
  // The modes are the default ones here, while a vehicle armed from Inactive by the API gets
  // ratesOnlyModes; the idle throttle is the same.
  EXPECT_EQ(channel.getGoalMode(), params_.default_goal_mode);
}

// The hover after a command ended is the command's own end; only a silence while one runs is a
// lost API call worth a line. The hover itself is the same either way.
TEST_F(ApiControlChannelTest, TheHoverAfterAnEndedCommandIsSilent) {
  takeOff();
  std::string message;
  const AxisQuad<float> goal(1, 2, 0.5f, -3);
  channel_.setCommandRunning(true);
  ASSERT_TRUE(channel_.submitGoal(&goal, &AxisModeSet::ratesOnlyModes(), message));
  // Ends the command before the goal grows old. Only the line depends on this flag, so the hover
  // goal checked below is the usual one.
  channel_.setCommandRunning(false);
  state_.position = AxisTriple<float>(4, 5, -6);
  stepTo(board_.now_ms + 61);
  EXPECT_EQ(sink_.count(kHoverLine), 0u);
  EXPECT_EQ(channel_.getGoalMode(), AxisModeSet::hoverModes());
  EXPECT_EQ(channel_.getGoalValue(), AxisQuad<float>(5, 4, 0, -6));

  // A command that runs and whose goals stop coming: a lost call, said once.
  channel_.setCommandRunning(true);
  ASSERT_TRUE(channel_.submitGoal(&goal, &AxisModeSet::ratesOnlyModes(), message));
  stepTo(board_.now_ms + 61);
  // Another 61 ms of the same silence; the line must still be counted once.
  stepTo(board_.now_ms + 61);
  EXPECT_EQ(sink_.count(kHoverLine), 1u);
  EXPECT_EQ(channel_.getGoalMode(), AxisModeSet::hoverModes());
}

// A vehicle disarmed in flight drops: the silence of the goals before it brings no hover that
// would drive the motors of a disarmed vehicle.
TEST_F(ApiControlChannelTest, ADisarmInFlightIsNotUndoneByTheHoverFallback) {
  params_.default_vehicle_state = VehicleStateType::Armed;
  ApiControlChannel channel(&params_, &board_, &board_, &sink_, &state_);
  channel.reset();
  std::string message;
  ASSERT_TRUE(channel.requestApiControl(message));
  board_.avg_motor_output = 0.6f;
  state_.linear_velocity = AxisTriple<float>(0, 0, -0.5f);
  board_.now_ms += 3;
  channel.update();
  ASSERT_FALSE(channel.isLanded());
  const AxisQuad<float> climb(0, 0, 0, -0.5f);
  ASSERT_TRUE(channel.submitGoal(&climb, &AxisModeSet::ratesOnlyModes(), message));
  // The climb has not been taken over by a step yet. The disarm must win over it as well as over
  // the fallback.
  ASSERT_TRUE(channel.disarmVehicle(message));
  board_.now_ms += 61;
  channel.update();
  // Steps at 61 and 122 ms after the goal, both past the limit, so a hover that came one step late
  // would show as well.
  board_.now_ms += 61;
  channel.update();
  EXPECT_EQ(channel.getGoalValue(), AxisQuad<float>::zero());
  EXPECT_EQ(channel.getGoalMode(), AxisModeSet::ratesOnlyModes());
  EXPECT_EQ(sink_.count(kHoverLine), 0u);
}

TEST_F(ApiControlChannelTest, DisarmWithoutApiControlIsRefusedWithTheStateText) {
  params_.default_vehicle_state = VehicleStateType::Armed;
  ApiControlChannel channel(&params_, &board_, &board_, &sink_, &state_);
  channel.reset();
  std::string message;
  // The vehicle is Armed and only control is missing, yet the text is the one for a wrong state.
  // Arming, in contrast, has a message of its own for missing control.
  EXPECT_FALSE(channel.disarmVehicle(message));
  EXPECT_EQ(message,
            "Vehicle cannot be disarmed because it is not in Active, Armed or BeingArmed state");
  EXPECT_EQ(channel.getVehicleState(), VehicleStateType::Armed);
}

TEST_F(ApiControlChannelTest, ResetArmedWithoutGeoPointThrows) {
  params_.default_vehicle_state = VehicleStateType::Armed;
  // The reset needs the current position, not a home set earlier: this is what a vehicle that
  // starts Armed takes as its home.
  state_.geo_point = testing_support::noGeoPoint();
  ApiControlChannel channel(&params_, &board_, &board_, &sink_, &state_);
  EXPECT_THAT(
      [&] {
        channel.reset();
      },
      ThrowsMessage<std::invalid_argument>(
          HasSubstr("home_geo_point must be supplied to set armed state")));
}

TEST_F(ApiControlChannelTest, DefaultStatesTheArmingMachineCannotDriveAreRefusedAtConstruction) {
  for (VehicleStateType bad : {VehicleStateType::Active, VehicleStateType::Unknown}) {
    params_.default_vehicle_state = bad;
    EXPECT_THAT(
        [&] {
          // Constructing a temporary is enough, as the constructor itself does the check.
          ApiControlChannel(&params_, &board_, &board_, &sink_, &state_);
        },
        ThrowsMessage<std::invalid_argument>(HasSubstr("default_vehicle_state")));
  }
  // Changed after construction: the reset refuses it before any step runs.
  params_.default_vehicle_state = VehicleStateType::Inactive;
  ApiControlChannel channel(&params_, &board_, &board_, &sink_, &state_);
  params_.default_vehicle_state = VehicleStateType::Active;
  EXPECT_THROW(channel.reset(), std::invalid_argument);
}

// A command thread alternates two goals whose values and modes belong together; the physics
// thread must never see the values of one with the modes of the other.
TEST_F(ApiControlChannelTest, GoalAndModesAreNeverSeenHalfWritten) {
  std::string message;
  ASSERT_TRUE(channel_.requestApiControl(message));
  const AxisQuad<float> position_goal(10, 20, 0, -5);
  const AxisModeSet position_modes(M::WorldPosition, M::WorldPosition, M::AngleRate,
                                   M::WorldPosition);
  const AxisQuad<float> velocity_goal(1, 2, 0, -0.5f);
  const AxisModeSet velocity_modes(M::WorldVelocity, M::WorldVelocity, M::AngleRate,
                                   M::WorldVelocity);

  std::atomic<bool> stop{false};
  std::atomic<int> submitted{0};
  std::thread commander([&] {
    // The commander has its own message string, because submitGoal writes to it while the stepping
    // thread runs.
    std::string text;
    for (int i = 0; !stop.load(); ++i) {
      if (i % 2 == 0) {
        channel_.submitGoal(&position_goal, &position_modes, text);
      } else {
        channel_.submitGoal(&velocity_goal, &velocity_modes, text);
      }
      submitted.fetch_add(1);
    }
  });
  int position_seen = 0;
  int velocity_seen = 0;
  for (int step = 0; step < 20000; ++step) {
    // Step only after a fresh submission, so a busy machine cannot starve the commander and
    // leave every step on the no-goal fallback.
    const int before = submitted.load();
    while (submitted.load() == before) {
      std::this_thread::yield();
    }
    stepTo(board_.now_ms + 1);
    const AxisQuad<float>& goal = channel_.getGoalValue();
    const AxisModeSet& modes = channel_.getGoalMode();
    // The modes tell which goal was taken over, and the values must then be its partners. A mix
    // would fly 10 and 20, meant as positions, as velocities.
    if (modes == position_modes) {
      ASSERT_EQ(goal, position_goal) << "step " << step;
      ++position_seen;
    } else if (modes == velocity_modes) {
      ASSERT_EQ(goal, velocity_goal) << "step " << step;
      ++velocity_seen;
    }
  }
  stop = true;
  commander.join();
  // Both goals must have been seen, or the comparisons in the loop might never have run.
  EXPECT_GT(position_seen, 0);
  EXPECT_GT(velocity_seen, 0);
}

// A throw inside the step leaves nothing locked: a command thread gets through afterwards.
TEST_F(ApiControlChannelTest, AThrowInsideTheStepLeavesNoLockHeld) {
  std::string message;
  ASSERT_TRUE(channel_.requestApiControl(message));
  state_.home = testing_support::noGeoPoint();
  board_.rc_connected = true;
  board_.setSticks(-1, -1, 1, 0);  // arm gesture
  stepTo(board_.now_ms + 60);
  stepTo(board_.now_ms + 60);
  ASSERT_EQ(channel_.getVehicleState(), VehicleStateType::BeingArmed);
  board_.setSticks(0, 0, 0, 0);
  // With the sticks centred this step still passes. The next one completes the arming, finds no
  // home and throws from inside the update.
  stepTo(board_.now_ms + 60);
  EXPECT_THROW(stepTo(board_.now_ms + 60), std::invalid_argument);

  // Detached, so that a lock left held fails this test instead of hanging it.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> command = done->get_future();
  std::thread([this, done] {
    std::string text;
    const AxisQuad<float> goal(0, 0, 0, 0.3f);
    // Two separate calls have to get through: one that hands in a goal and one that reads the
    // state. The state is still BeingArmed, so the throw left the arming where it was.
    const bool through = channel_.submitGoal(&goal, &AxisModeSet::ratesOnlyModes(), text) &&
                         channel_.getVehicleState() == VehicleStateType::BeingArmed;
    done->set_value(through);
  }).detach();
  ASSERT_EQ(command.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(command.get());
  state_.home = qalt::GeoPoint(1, 2, 3);
  // With a home in place the next step simply tries again and completes the arming, without a
  // reset or a new gesture.
  EXPECT_NO_THROW(stepTo(board_.now_ms + 20));
  EXPECT_EQ(channel_.getVehicleState(), VehicleStateType::Armed);
}

}  // namespace
}  // namespace simple_flight
