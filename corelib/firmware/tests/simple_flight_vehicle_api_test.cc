/*
 * Exercises SimpleFlightVehicleApi together with the firmware behind it, without a physics world.
 * A test edits the settings record, calls build to create and reset the airframe and API, then
 * alternates API calls with step, which moves the clock 3 ms and runs one firmware update. Results
 * are read back through the firmware's API control port, its parameters, the board and the drained
 * status lines. Commands count only while API control is granted, so command tests enable it
 * first. The airframe, its factory and the four-value axis copy are tested at the end without the
 * fixture.
 */
#include "corelib/firmware/simple_flight_vehicle_api.h"

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/firmware/axis_quad_copy.h"
#include "corelib/firmware/simple_flight_airframe.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/rotations.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/multirotor_airframe_makers.h"
#include "corelib/sensors/sensor_builder.h"

namespace qalt {
namespace {

using simple_flight::AxisGoalMode;
using simple_flight::AxisModeSet;
using simple_flight::AxisQuad;
using simple_flight::VehicleStateType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using M = AxisGoalMode;

// Opens the firmware-facing operations for the tests.
class TestableApi : public SimpleFlightVehicleApi {
 public:
  using SimpleFlightVehicleApi::commandAngleRatesWithThrottle;
  using SimpleFlightVehicleApi::commandAngleRatesZ;
  using SimpleFlightVehicleApi::commandMotorPWMs;
  using SimpleFlightVehicleApi::commandPosition;
  using SimpleFlightVehicleApi::commandRollPitchYawrateThrottle;
  using SimpleFlightVehicleApi::commandRollPitchYawrateZ;
  using SimpleFlightVehicleApi::commandRollPitchYawThrottle;
  using SimpleFlightVehicleApi::commandRollPitchYawZ;
  using SimpleFlightVehicleApi::commandVelocityZ;
  using SimpleFlightVehicleApi::getControlPeriod;
  using SimpleFlightVehicleApi::getDistanceTolerance;
  using SimpleFlightVehicleApi::getMoveLimits;
  using SimpleFlightVehicleApi::getTakeoffHeight;
  using SimpleFlightVehicleApi::SimpleFlightVehicleApi;

  // Called after each velocity command, on the commanding thread, while set.
  std::function<void()> after_velocity_command;

  // Overridden so that land, which flies by velocity commands, runs the hook after each of them.
  // The landing test uses this to step the firmware on the thread that is inside land.
  void commandVelocity(float vx, float vy, float vz, const YawTarget& yaw) override {
    SimpleFlightVehicleApi::commandVelocity(vx, vy, vz, yaw);
    // Calling an empty std::function throws, so the hook is skipped while it is unset.
    if (after_velocity_command) {
      after_velocity_command();
    }
  }
};

// Keeps every log line while installed.
class CapturingLogger : public common_utils::Utils::Logger {
 public:
  void log(int level, const std::string& message) override {
    // Guards lines while the logger is installed, when log calls may come from several threads.
    std::lock_guard<std::mutex> guard(mutex_);
    lines.push_back({level, message});
  }
  struct Line {
    int level;
    std::string text;
  };
  std::vector<Line> lines;

 private:
  std::mutex mutex_;
};

const GeoPoint kHome(47.641468, -122.140165, 122);

LocalEnvironment homeEnvironment() {
  LocalEnvironment initial;
  initial.geo_point = kHome;
  return initial;
}

// One vehicle without a physics world: the test steps the firmware itself, over ground truth it
// sets, on a steppable clock it advances.
class SimpleFlightVehicleApiTest : public ::testing::Test {
 protected:
  SimpleFlightVehicleApiTest() : vehicle_("Drone1", kVehicleTypeSimpleFlight) {
    // Given a clock, getGlobalClock installs it, so the firmware's time advances through clock_.
    getGlobalClock(clock_);
    // Fills the record with the default sensors before a test calls build, which makes the
    // airframe from that record.
    createDefaultSensorSettings("Multirotor", vehicle_.sensors);
    kinematics_.reset();
  }

  // Builds the airframe and the API from the record as it stands, then resets the API.
  void build() {
    // The old API goes first because it was given a raw pointer to the airframe that the next line
    // replaces. This matters in tests that call build more than once.
    api_.reset();
    airframe_ = std::make_unique<SimpleFlightAirframe>(vehicle_, std::make_shared<SensorBuilder>());
    airframe_->initialize(vehicle_);
    api_ = std::make_unique<TestableApi>(airframe_.get(), vehicle_);
    // Only addresses are handed over, so a later kinematics_.setState is seen by the API without
    // another build.
    api_->setSimulatedGroundTruth(&kinematics_, &environment_);
    // Needed before the first step: update throws until reset has been called.
    api_->reset();
  }

  // One firmware step, 3 ms after the last.
  void step() {
    // The clock moves first, so that the update sees time 3 ms further on than the one before.
    clock_->step();
    api_->update();
  }

  // The firmware's side of the API: the tests read from here which goal, modes and vehicle state a
  // call led to.
  simple_flight::ApiControlPort& port() { return api_->getFlightCore().apiControl(); }

  // Draining also empties the list, so tests call this to drop earlier lines as well as to read
  // them.
  std::vector<std::string> drain() {
    std::vector<std::string> lines;
    api_->drainStatusMessages(lines);
    return lines;
  }

  // One step is 0.003 s. Tests that need a longer time count steps: seven make 21 ms, a hundred
  // make 300 ms.
  std::shared_ptr<SteppableClock> clock_ = std::make_shared<SteppableClock>(0.003);
  VehicleSettings vehicle_;
  Kinematics kinematics_;
  EnvironmentModel environment_{homeEnvironment()};
  // Declared before api_ and therefore destroyed after it, since the API was given a raw pointer
  // to the airframe.
  std::unique_ptr<SimpleFlightAirframe> airframe_;
  std::unique_ptr<TestableApi> api_;
};

// ---------------------------------------------------------------- command table

struct CommandCase {
  const char* name;
  std::function<void(TestableApi&)> send;
  // Expected goal in the firmware's axis order: roll, pitch, yaw, then throttle or z. For
  // velocities and positions the roll axis carries y and the pitch axis x, because rolling moves
  // the vehicle sideways and pitching moves it forwards.
  AxisQuad<float> goal;
  // One mode for each axis in the same order. The same number means a different thing under
  // another mode, so a goal is right only together with its modes.
  AxisModeSet modes;
};

TEST_F(SimpleFlightVehicleApiTest, EachCommandSubmitsItsGoalAndModes) {
  const CommandCase cases[] = {
      {"motor outputs",
       [](TestableApi& a) {
         a.commandMotorPWMs(0.1f, 0.2f, 0.3f, 0.4f);
       },
       {0.1f, 0.2f, 0.3f, 0.4f},
       {M::Direct, M::Direct, M::Direct, M::Direct}},
      {"roll, pitch, yaw rate, throttle",
       [](TestableApi& a) {
         a.commandRollPitchYawrateThrottle(0.1f, -0.2f, 0.3f, 0.6f);
       },
       {0.1f, -0.2f, 0.3f, 0.6f},
       {M::AngleLevel, M::AngleLevel, M::AngleRate, M::Direct}},
      {"roll, pitch, yaw, z",
       [](TestableApi& a) {
         a.commandRollPitchYawZ(0.1f, -0.2f, 1.5f, -4.0f);
       },
       {0.1f, -0.2f, 1.5f, -4.0f},
       {M::AngleLevel, M::AngleLevel, M::AngleLevel, M::WorldPosition}},
      {"roll, pitch, yaw, throttle",
       [](TestableApi& a) {
         a.commandRollPitchYawThrottle(0.1f, -0.2f, 1.5f, 0.6f);
       },
       {0.1f, -0.2f, 1.5f, 0.6f},
       {M::AngleLevel, M::AngleLevel, M::AngleLevel, M::Direct}},
      {"roll, pitch, yaw rate, z",
       [](TestableApi& a) {
         a.commandRollPitchYawrateZ(0.1f, -0.2f, 0.3f, -4.0f);
       },
       {0.1f, -0.2f, 0.3f, -4.0f},
       {M::AngleLevel, M::AngleLevel, M::AngleRate, M::WorldPosition}},
      {"angle rates, z",
       [](TestableApi& a) {
         a.commandAngleRatesZ(0.1f, -0.2f, 0.3f, -4.0f);
       },
       {0.1f, -0.2f, 0.3f, -4.0f},
       {M::AngleRate, M::AngleRate, M::AngleRate, M::WorldPosition}},
      {"angle rates, throttle",
       [](TestableApi& a) {
         a.commandAngleRatesWithThrottle(0.1f, -0.2f, 0.3f, 0.6f);
       },
       {0.1f, -0.2f, 0.3f, 0.6f},
       {M::AngleRate, M::AngleRate, M::AngleRate, M::Direct}},
      {"velocity with a yaw rate",
       [](TestableApi& a) {
         // x 1 and y 2 change places, and 90 degrees per second becomes pi / 2 = 1.5708 with the
         // yaw axis in rate mode.
         a.commandVelocity(1, 2, 3, YawTarget(true, 90));
       },
       {2, 1, 1.5707964f, 3},
       {M::WorldVelocity, M::WorldVelocity, M::AngleRate, M::WorldVelocity}},
      {"velocity with an absolute yaw",
       [](TestableApi& a) {
         // The false flag makes the number an angle instead of a rate: -45 degrees is -0.7854 rad
         // in level mode.
         a.commandVelocity(1, 2, 3, YawTarget(false, -45));
       },
       {2, 1, -0.7853982f, 3},
       {M::WorldVelocity, M::WorldVelocity, M::AngleLevel, M::WorldVelocity}},
      {"velocity and z",
       [](TestableApi& a) {
         // The third argument is a height here, not a speed, so -5 passes unchanged and the last
         // axis changes to world position.
         a.commandVelocityZ(1, 2, -5, YawTarget(false, 30));
       },
       {2, 1, 0.5235988f, -5},
       {M::WorldVelocity, M::WorldVelocity, M::AngleLevel, M::WorldPosition}},
      {"position with an absolute yaw",
       [](TestableApi& a) {
         // x 10 and y -5 change places as the velocities do, and 180 degrees becomes pi.
         a.commandPosition(10, -5, -3, YawTarget(false, 180));
       },
       {-5, 10, 3.1415927f, -3},
       {M::WorldPosition, M::WorldPosition, M::AngleLevel, M::WorldPosition}},
      {"position with a yaw rate",
       [](TestableApi& a) {
         // A rate of 0 still selects rate mode: the vehicle stops turning rather than turning to
         // heading 0.
         a.commandPosition(10, -5, -3, YawTarget(true, 0));
       },
       {-5, 10, 0, -3},
       {M::WorldPosition, M::WorldPosition, M::AngleRate, M::WorldPosition}},
  };
  build();
  api_->enableApiControl(true);
  for (const CommandCase& c : cases) {
    c.send(*api_);
    // One step per command keeps the pause at 3 ms, well below the 60 ms of silence after which
    // the firmware's hover would replace the goal.
    step();
    const AxisQuad<float>& goal = port().getGoalValue();
    for (unsigned i = 0; i < 4; ++i) {
      // Compared with float tolerance because the yaw values pass through a conversion from
      // degrees to radians.
      EXPECT_FLOAT_EQ(goal[i], c.goal[i]) << c.name << ", axis " << i;
    }
    EXPECT_EQ(port().getGoalMode(), c.modes) << c.name;
  }
}

TEST_F(SimpleFlightVehicleApiTest, DirectMotorOutputsBecomeTheActuation) {
  build();
  api_->enableApiControl(true);
  api_->commandMotorPWMs(0.1f, 0.2f, 0.3f, 0.4f);
  // With all four axes in Direct mode the goal values become the outputs of motors 0 to 3,
  // unchanged and in order.
  step();
  ASSERT_EQ(api_->getActuatorCount(), 4u);
  EXPECT_FLOAT_EQ(api_->getActuation(0), 0.1f);
  EXPECT_FLOAT_EQ(api_->getActuation(1), 0.2f);
  EXPECT_FLOAT_EQ(api_->getActuation(2), 0.3f);
  EXPECT_FLOAT_EQ(api_->getActuation(3), 0.4f);
}

TEST_F(SimpleFlightVehicleApiTest, CommandsWithoutApiControlAreRefusedInTheStatusLines) {
  build();
  step();
  // Taken after a step without commands, so it is the firmware's own mode. A change to position
  // modes would show that the refused command got through.
  const AxisModeSet before = port().getGoalMode();
  api_->commandPosition(10, -5, -3, YawTarget(false, 180));
  step();
  EXPECT_EQ(port().getGoalMode(), before);
  EXPECT_THAT(drain(), ::testing::Contains("requestApiControl() must be called before using API "
                                           "control"));
}

// The vehicle stands on the ground while the landing descends: the vertical velocity loop holds
// its throttle floor (0.3), above the idle that the landing detector waits for. Each velocity
// command steps the firmware through one control period, so the landing runs on this thread
// alone.
TEST_F(SimpleFlightVehicleApiTest, ALandingSettledOnTheGroundIdlesTheMotorsAndReportsLanded) {
  build();
  api_->enableApiControl(true);
  ASSERT_TRUE(api_->armDisarm(true));
  const auto steps = [&](int count) {
    for (int i = 0; i < count; ++i) {
      step();
    }
  };
  EXPECT_THAT(
      [&] {
        // An ordering comparison with nan is false, so a wait could not run out on such a timeout.
        // The call must throw instead of starting a landing.
        api_->land(std::nanf(""));
      },
      ::testing::ThrowsMessage<std::invalid_argument>(
          "land: timeout_sec must be a finite number, got nan"));

  // Climbing on raised motors: flying.
  api_->commandVelocity(0, 0, -1, YawTarget());
  BodyKinematics climbing;
  // z points down, so -0.5 is a climb of 0.5 m/s.
  climbing.linear_velocity = Vec3f(0, 0, -0.5f);
  kinematics_.setState(climbing);
  // Gives the climb command 9 ms to raise the motors. The landing below then starts from a real
  // Flying state and not from the Landed one after build.
  steps(3);
  ASSERT_EQ(api_->getLandedState(), LandedState::Flying);

  // Position and velocity return to zero and stay there while land commands a descent, as if the
  // ground held the vehicle up.
  kinematics_.setState(BodyKinematics());
  api_->after_velocity_command = [&] {
    // Seven steps are 21 ms, just past the 20 ms that getControlPeriod returns; six would be 18 ms
    // and fall short.
    steps(7);
  };
  EXPECT_TRUE(api_->land(10));
  // The lambda refers to the local steps, while api_ outlives this test body, so the hook must not
  // stay set.
  api_->after_velocity_command = nullptr;
  steps(3);
  EXPECT_EQ(api_->getLandedState(), LandedState::Landed);
  // The goal is now idle, with zero rates and the minimum throttle, in place of the last descent
  // command.
  EXPECT_EQ(port().getGoalValue(), AxisQuad<float>(0, 0, 0, api_->getParams().rc_min_throttle));
  EXPECT_EQ(port().getGoalMode(), AxisModeSet::ratesOnlyModes());
  for (unsigned int i = 0; i < 4; ++i) {
    EXPECT_NEAR(api_->getActuation(i), api_->getParams().rc_min_throttle, 1e-3) << "motor " << i;
  }

  // The silence after the landing brings no hover: the motors stay idle.
  steps(100);
  // The steps above add 300 ms without a command, several times the 60 ms after which a flying
  // vehicle would enter hover.
  EXPECT_THAT(drain(), ::testing::Not(::testing::Contains(
                           "API call was not received, entering hover mode for safety")));
  EXPECT_EQ(api_->getLandedState(), LandedState::Landed);
  EXPECT_NEAR(api_->getActuation(0), api_->getParams().rc_min_throttle, 1e-3);
}

// ---------------------------------------------------------------- API control and arming

TEST_F(SimpleFlightVehicleApiTest, ApiControlAndArmingFollowTheFirmware) {
  build();
  EXPECT_FALSE(api_->isApiControlEnabled());
  EXPECT_FALSE(api_->armDisarm(false));  // without API control
  api_->enableApiControl(true);
  EXPECT_TRUE(api_->isApiControlEnabled());
  EXPECT_EQ(port().getVehicleState(), VehicleStateType::Armed);  // the default state
  EXPECT_TRUE(api_->armDisarm(true));  // armed by the default alone: a first arming
  EXPECT_TRUE(api_->armDisarm(true));  // now it is already armed
  EXPECT_TRUE(api_->armDisarm(false));
  EXPECT_EQ(port().getVehicleState(), VehicleStateType::Disarmed);
  // The vehicle is Disarmed already, which is not among the states that the refusal message lists,
  // so a repeated disarm returns false. A repeated arm above returns true.
  EXPECT_FALSE(api_->armDisarm(false));
  api_->enableApiControl(false);
  EXPECT_FALSE(api_->isApiControlEnabled());
  // Seven calls ask for a change and each leaves one line, in call order. The calls that only
  // query add none.
  EXPECT_THAT(drain(), ElementsAre(HasSubstr("not in Active, Armed or BeingArmed state"),
                                   "requestApiControl was successful", "Vehicle is armed",
                                   "Vehicle is already armed", "Vehicle is disarmed",
                                   HasSubstr("not in Active, Armed or BeingArmed"),
                                   "releaseApiControl was successful"));
}

TEST_F(SimpleFlightVehicleApiTest, StatusLinesAreDrainedOnce) {
  build();
  api_->enableApiControl(true);
  EXPECT_THAT(drain(), ElementsAre("requestApiControl was successful"));
  EXPECT_THAT(drain(), IsEmpty());
}

TEST_F(SimpleFlightVehicleApiTest, TheSettingsChooseTheDefaultStateAndTheRemoteControl) {
  vehicle_.default_vehicle_state = "Inactive";
  vehicle_.rc.remote_control_id = 3;
  build();
  EXPECT_EQ(api_->getParams().default_vehicle_state, VehicleStateType::Inactive);
  EXPECT_EQ(port().getVehicleState(), VehicleStateType::Inactive);
  EXPECT_EQ(api_->getRemoteControlId(), 3);
  // This test sets neither permission, so these two lines check the defaults of the settings
  // record.
  EXPECT_TRUE(api_->getParams().rc_allow_api_always);
  EXPECT_FALSE(api_->getParams().rc_allow_api_when_disconnected);
}

TEST_F(SimpleFlightVehicleApiTest, AnUnknownDefaultStateFailsTheConstruction) {
  // Storing the text checks nothing. The conversion to the enum runs while build constructs the
  // API, so the error appears there.
  vehicle_.default_vehicle_state = "Hovering";
  EXPECT_THAT(
      [this] {
        build();
      },
      ::testing::ThrowsMessage<std::invalid_argument>(
          "The value cannot be converted to VehicleStateType enum: Hovering"));
}

// Without "AllowAPIAlways" the remote-control permissions decide; no remote control is connected.
TEST_F(SimpleFlightVehicleApiTest, ApiControlWithoutRemoteControlNeedsPermission) {
  struct Case {
    bool when_disconnected;
    bool granted;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    // Left on, this setting would grant control in both cases and hide the permission under test.
    vehicle_.allow_api_always = false;
    vehicle_.rc.allow_api_when_disconnected = c.when_disconnected;
    build();
    step();  // the remote control's first reading settles the permission
    // Drops the lines written so far, so that the check below sees only those of the request.
    drain();
    api_->enableApiControl(true);
    EXPECT_EQ(api_->isApiControlEnabled(), c.granted) << c.when_disconnected;
    if (!c.granted) {
      EXPECT_THAT(drain(), ElementsAre("Remote Control switch position disallows API control",
                                       "requestApiControl failed"));
    }
  }
}

// ---------------------------------------------------------------- remote-control data

TEST_F(SimpleFlightVehicleApiTest, ValidRemoteControlDataReachesTheBoardChannels) {
  build();
  RCData rc;
  rc.roll = 0.25f;
  rc.yaw = -0.75f;
  rc.throttle = 0.6f;
  rc.pitch = 0.5f;
  // Bits 0 and 2 are set, which puts 1 on channels 4 and 6 and 0 on channels 5 and 7.
  rc.switches = 0x0005;
  rc.vendor_id = "VID_044F";
  rc.is_valid = true;
  EXPECT_TRUE(api_->writeRCData(rc));
  // The board takes new input over at its update, so a step must come between the write and the
  // channel reads.
  step();
  const simple_flight::SimFlightBoard& board = api_->getBoard();
  EXPECT_TRUE(board.isRcConnected());
  // Channel order is roll, yaw, throttle, negated pitch, then the switches: a pitch of 0.5 arrives
  // on channel 3 as -0.5.
  const float expected[12] = {0.25f, -0.75f, 0.6f, -0.5f, 1, 0, 1, 0, 0, 0, 0, 0};
  for (uint16_t i = 0; i < 12; ++i) {
    EXPECT_FLOAT_EQ(board.readChannel(i), expected[i]) << "channel " << i;
  }
  EXPECT_EQ(api_->readRCData().vendor_id, "VID_044F");

  // An invalid record disconnects and leaves the channels as they were.
  RCData lost = rc;
  lost.is_valid = false;
  lost.roll = 0.9f;
  // The result is true for an invalid record too, so it does not tell whether the remote control
  // is connected.
  EXPECT_TRUE(api_->writeRCData(lost));
  step();
  EXPECT_FALSE(board.isRcConnected());
  EXPECT_FLOAT_EQ(board.readChannel(0), 0.25f);
  EXPECT_FALSE(api_->readRCData().is_valid);
  // readRCData returns the last record written, valid or not: roll is 0.9 here while channel 0
  // still holds 0.25.
  EXPECT_FLOAT_EQ(api_->readRCData().roll, 0.9f);
}

TEST_F(SimpleFlightVehicleApiTest, MoveByRcWritesTheRecord) {
  build();
  const std::optional<uint64_t> before = api_->countRCWrites();
  ASSERT_TRUE(before.has_value());
  RCData rc;
  rc.throttle = 0.4f;
  rc.is_valid = true;
  api_->moveByRC(rc);
  step();
  EXPECT_FLOAT_EQ(api_->getBoard().readChannel(2), 0.4f);
  EXPECT_TRUE(api_->readRCData().is_valid);
  // Every write counts as it begins and ends, a client's and the frame's alike, valid or not.
  RCData lost;
  api_->writeRCData(lost);
  // Two writes, one through moveByRC and one direct, each counted at its start and its end: 2 x 2
  // = 4.
  EXPECT_EQ(api_->countRCWrites(), *before + 4);
}

// ---------------------------------------------------------------- controller gains

struct GainCase {
  uint8_t kind;
  // Picks one gain record out of the parameters: 0 gives kp, 1 gives ki, another number gives kd.
  std::function<const AxisQuad<float>&(const simple_flight::FlightCoreParams&, int)> record;
  AxisQuad<float> kp, ki, kd;
};

TEST_F(SimpleFlightVehicleApiTest, GainsLandOnTheirAxesAtTheNextStep) {
  using P = simple_flight::FlightCoreParams;
  const auto pick = [](const AxisQuad<float> P::*kp, const AxisQuad<float> P::*ki,
                       const AxisQuad<float> P::*kd) {
    // The member pointers are captured by value, so the accessor works after pick has returned.
    // The explicit reference type is needed: without it the lambda would return a copy, and the
    // reference handed out by the std::function would point to a dead temporary.
    return [=](const P& p, int which) -> const AxisQuad<float>& {
      return which == 0 ? p.*kp : which == 1 ? p.*ki : p.*kd;
    };
  };
  // Kinds 2 and 3 keep the three values on roll, pitch and yaw, and the fourth axis ends with kp 1
  // and no ki or kd. Kinds 4 and 5 swap x and y, leave yaw at 0 and put z last: {1, 2, 3} becomes
  // {2, 1, 0, 3}.
  const GainCase cases[] = {
      {2, pick(&P::level_kp, &P::level_ki, &P::level_kd), {1, 2, 3, 1}, {4, 5, 6, 0}, {7, 8, 9, 0}},
      {3, pick(&P::rate_kp, &P::rate_ki, &P::rate_kd), {1, 2, 3, 1}, {4, 5, 6, 0}, {7, 8, 9, 0}},
      {4,
       pick(&P::velocity_kp, &P::velocity_ki, &P::velocity_kd),
       {2, 1, 0, 3},
       {5, 4, 0, 6},
       {8, 7, 0, 9}},
      {5,
       pick(&P::position_kp, &P::position_ki, &P::position_kd),
       {2, 1, 0, 3},
       {5, 4, 0, 6},
       {8, 7, 0, 9}},
  };
  for (const GainCase& c : cases) {
    // Built anew for each kind, so that gains set for one do not carry over into the next.
    build();
    const AxisQuad<float> before = c.record(api_->getParams(), 0);
    // The fourth kd value, 10, appears in no expected record: a list longer than three is accepted
    // and the rest ignored.
    api_->setControllerGains(c.kind, {1, 2, 3}, {4, 5, 6}, {7, 8, 9, 10});
    // The call only leaves the gains waiting. The parameters change inside the next update, so
    // here they must still be the old ones.
    EXPECT_EQ(c.record(api_->getParams(), 0), before) << "kind " << int(c.kind) << " too early";
    step();
    EXPECT_EQ(c.record(api_->getParams(), 0), c.kp) << "kind " << int(c.kind);
    EXPECT_EQ(c.record(api_->getParams(), 1), c.ki) << "kind " << int(c.kind);
    EXPECT_EQ(c.record(api_->getParams(), 2), c.kd) << "kind " << int(c.kind);
    // The cascade rebuilt with them and cleared the flag in the same step.
    EXPECT_FALSE(api_->getParams().gains_changed);
  }
}

TEST_F(SimpleFlightVehicleApiTest, AnUnknownGainKindOnlyLogs) {
  build();
  CapturingLogger logger;
  // getSetLogger installs the given logger and returns the one it replaced. That one is put back
  // below, because logger is a local and must not stay installed after this test.
  common_utils::Utils::Logger* previous = common_utils::Utils::getSetLogger(&logger);
  // A copy, not a reference: a reference would name the same object as after, and the comparisons
  // below could not fail.
  const simple_flight::FlightCoreParams before = api_->getParams();
  api_->setControllerGains(6, {1, 2, 3}, {1, 2, 3}, {1, 2, 3});
  step();
  common_utils::Utils::getSetLogger(previous);
  ASSERT_EQ(logger.lines.size(), 1u);
  EXPECT_EQ(logger.lines[0].level, -1);
  EXPECT_EQ(logger.lines[0].text, "Unimplemented controller type");
  const simple_flight::FlightCoreParams& after = api_->getParams();
  EXPECT_EQ(after.level_kp, before.level_kp);
  EXPECT_EQ(after.rate_kp, before.rate_kp);
  EXPECT_EQ(after.velocity_kp, before.velocity_kp);
  EXPECT_EQ(after.position_kp, before.position_kp);
}

TEST_F(SimpleFlightVehicleApiTest, ShortGainListsAreRefused) {
  build();
  EXPECT_THAT(
      [this] {
        // Only the second list is short, and the message names it. The complete kp list must not
        // be applied on its own, which the step and the comparison below confirm.
        api_->setControllerGains(4, {1, 2, 3}, {1, 2}, {1, 2, 3});
      },
      ::testing::ThrowsMessage<std::invalid_argument>(
          HasSubstr("setControllerGains: kI needs 3 values (x, y, z or roll, pitch, yaw), "
                    "got 2")));
  const AxisQuad<float> before = api_->getParams().velocity_kp;
  step();
  EXPECT_EQ(api_->getParams().velocity_kp, before);
}

// ---------------------------------------------------------------- state

TEST_F(SimpleFlightVehicleApiTest, StateComesFromTheGroundTruth) {
  build();
  BodyKinematics truth;
  truth.position = Vec3f(1, -2, -3);
  truth.orientation = toQuaternion(0.1f, -0.2f, 1.2f);
  truth.linear_velocity = Vec3f(0.5f, 0.25f, -0.125f);
  truth.angular_velocity = Vec3f(0.01f, 0.02f, 0.03f);
  truth.linear_acceleration = Vec3f(1, 2, 3);
  truth.angular_acceleration = Vec3f(4, 5, 6);
  kinematics_.setState(truth);

  // There is no step before this read: the getters take the ground truth as it stands, so setState
  // alone is enough.
  const BodyKinematics estimate = api_->getKinematicsEstimated();
  EXPECT_TRUE(estimate.position.isApprox(truth.position));
  EXPECT_TRUE(estimate.orientation.coeffs().isApprox(truth.orientation.coeffs()));
  EXPECT_TRUE(estimate.linear_velocity.isApprox(truth.linear_velocity));
  EXPECT_TRUE(estimate.angular_velocity.isApprox(truth.angular_velocity));
  EXPECT_TRUE(estimate.linear_acceleration.isApprox(truth.linear_acceleration));
  EXPECT_TRUE(estimate.angular_acceleration.isApprox(truth.angular_acceleration));
  EXPECT_TRUE(api_->getPosition().isApprox(truth.position));
  EXPECT_TRUE(api_->getVelocity().isApprox(truth.linear_velocity));
  EXPECT_TRUE(api_->getOrientation().coeffs().isApprox(truth.orientation.coeffs()));

  EXPECT_DOUBLE_EQ(api_->getHomeGeoPoint().latitude, kHome.latitude);
  EXPECT_DOUBLE_EQ(api_->getGpsLocation().longitude, kHome.longitude);
  // Being 3 m up and moving does not make the vehicle Flying here: the firmware has not been
  // stepped since build and no command has raised the motors.
  EXPECT_EQ(api_->getLandedState(), LandedState::Landed);
}

TEST_F(SimpleFlightVehicleApiTest, FlightParametersAreTheFirmwares) {
  build();
  const MoveLimits& limits = api_->getMoveLimits();
  EXPECT_EQ(limits.braking_factor, 0);
  EXPECT_EQ(limits.braking_distance_min, 0);
  EXPECT_FLOAT_EQ(limits.braking_distance_max, 3.0f);
  EXPECT_FLOAT_EQ(limits.braking_speed, 1.0f);
  EXPECT_FLOAT_EQ(limits.fast_speed, 3.0f);
  EXPECT_FLOAT_EQ(limits.distance_accuracy, 0.1f);
  EXPECT_FLOAT_EQ(limits.obs_clearance, 2.0f);
  // In seconds. The landing test's seven steps per command are matched to this value, so a change
  // here needs a new step count there.
  EXPECT_FLOAT_EQ(api_->getControlPeriod(), 0.02f);
  // Negative because z points down: the take-off climbs 2 m.
  EXPECT_FLOAT_EQ(api_->getTakeoffHeight(), -2.0f);
  EXPECT_FLOAT_EQ(api_->getDistanceTolerance(), 0.5f);
}

TEST_F(SimpleFlightVehicleApiTest, SensorsAreTheAirframes) {
  build();
  const SensorSet& sensors = api_->getSensors();
  // Compared by address, because the API must return the airframe's own set and not a copy.
  EXPECT_EQ(&sensors, &airframe_->sensors);
  EXPECT_EQ(sensors.countOfKind(SensorKind::Imu), 1u);
  EXPECT_EQ(sensors.countOfKind(SensorKind::Gps), 1u);
}

// The firmware's contract errors leave update unchanged.
TEST_F(SimpleFlightVehicleApiTest, AnUpdateBeforeTheFirstResetThrows) {
  // Set up by hand instead of through build, because build ends with the reset that this test
  // leaves out.
  airframe_ = std::make_unique<SimpleFlightAirframe>(vehicle_, std::make_shared<SensorBuilder>());
  airframe_->initialize(vehicle_);
  TestableApi api(airframe_.get(), vehicle_);
  api.setSimulatedGroundTruth(&kinematics_, &environment_);
  EXPECT_THAT(
      [&] {
        api.update();
      },
      ::testing::ThrowsMessage<std::runtime_error>("reset() must be called first before update()"));
}

// ---------------------------------------------------------------- airframe and factory

TEST(SimpleFlightAirframe, TheFactoryBuildsAGenericQuadFlownBySimpleFlight) {
  // There is no fixture here, so the test installs its own steppable clock.
  getGlobalClock(std::make_shared<SteppableClock>(0.003));
  VehicleSettings vehicle("Drone1", "");
  createDefaultSensorSettings("Multirotor", vehicle.sensors);
  MultirotorMakers makers;
  makers.simple_flight = [](const VehicleSettings& record,
                            const std::shared_ptr<const SensorFactory>& builder) {
    return std::make_unique<SimpleFlightAirframe>(record, builder);
  };
  std::unique_ptr<MultirotorAirframe> airframe =
      makeMultirotorVehicleConfig(makers, vehicle, std::make_shared<SensorBuilder>());
  EXPECT_EQ(airframe->rotor_count, 4u);
  EXPECT_FLOAT_EQ(airframe->mass, 1.0f);
  EXPECT_EQ(airframe->sensors.countOfKind(SensorKind::Barometer), 1u);

  // Declared after airframe and so destroyed before it, which matters because the API refers to
  // the airframe's sensors.
  std::unique_ptr<VehicleActuationApi> api = airframe->makeVehicleApi();
  auto* simple_flight = dynamic_cast<SimpleFlightVehicleApi*>(api.get());
  // The cast gives null for another API type, and ASSERT ends the test before the pointer is used.
  ASSERT_NE(simple_flight, nullptr);
  EXPECT_EQ(simple_flight->getActuatorCount(), 4u);
  EXPECT_EQ(&simple_flight->getSensors(), &airframe->sensors);
}

TEST(SimpleFlightAirframe, NeedsASensorBuilder) {
  VehicleSettings vehicle("Drone1", "simpleflight");
  EXPECT_THAT(
      [&] {
        SimpleFlightAirframe airframe(vehicle, nullptr);
      },
      ::testing::ThrowsMessage<std::invalid_argument>(
          "SimpleFlightAirframe of vehicle \"Drone1\" needs a sensor builder, got none"));
}

TEST(AxisQuadCopy, CopiesExactlyFourValues) {
  AxisQuad<float> quad;
  simple_flight::copyFrom(quad, std::vector<float>{1, 2, 3, 4});
  EXPECT_EQ(quad, AxisQuad<float>(1, 2, 3, 4));
  EXPECT_THAT(
      [&] {
        // Three values would leave the fourth axis without a source, so the copy throws instead of
        // filling only part of the record.
        simple_flight::copyFrom(quad, std::vector<float>{1, 2, 3});
      },
      ::testing::ThrowsMessage<std::invalid_argument>(
          "an axis record is copied from exactly 4 values, but the list has 3"));
  EXPECT_EQ(quad, AxisQuad<float>(1, 2, 3, 4));
}

}  // namespace
}  // namespace qalt
