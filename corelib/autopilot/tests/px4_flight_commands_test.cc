// The PX4 connector's flight commands, state and parameters against a scripted autopilot on
// loopback UDP: acknowledgement outcomes, hover, attitude units, the parameters moveToPosition
// borrows, and the "Parameters" written at connection.

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/autopilot/px4/ground_variance_ring.h"
#include "corelib/autopilot/px4/mavlink_multirotor_api.h"
#include "corelib/autopilot/tests/px4_test_rig.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/logger.h"
#include "corelib/foundation/scalable_clock.h"
#include "mavlink/messages/mavlink_commands.h"
#include "mavlink/messages/mavlink_messages.h"
#include "mavlink/tests/scripted_autopilot.h"

namespace qalt::testing {
namespace {

using dadizuradu::MavLinkMessage;
using dadizuradu::testing_util::AutopilotScript;
using dadizuradu::testing_util::ScriptedAutopilot;
using dadizuradu::testing_util::ScriptedParameter;

// Runs each flight command through a real connector and checks two sides of it: what the call
// returns or throws, and which frames the peer recorded. A fixture test first calls connect, which
// builds both ends, then usually standOnTheGround, which feeds the home position, landed state and
// steady heights that the commands rely on. Commands that block run in std::async while the test
// thread plays the vehicle by sending acknowledgements or positions. Frames cross a socket, so
// checks for arrivals poll with eventually or waitFor. The last test feeds the ground variance
// ring directly, with no link.
constexpr uint16_t kArm = 400;
constexpr uint16_t kTakeoff = 22;
constexpr uint16_t kLand = 21;
constexpr uint16_t kReturnToLaunch = 20;
constexpr uint16_t kSetMode = 176;
// Values of the result field of an acknowledgement, used both in ackResults and in the
// acknowledgement the hover test sends by hand.
constexpr uint8_t kAccepted = 0;
constexpr uint8_t kDenied = 2;

class QuietLogger : public common_utils::Utils::Logger {
 public:
  void log(int, const std::string&) override {}
};

// The scripted autopilot keeps parameter values as raw 32-bit words, so comparisons are exact to
// the bit: 10.0f is 0x41200000. The memcpy reads the representation without breaking the aliasing
// rules.
uint32_t bitsOf(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// Polls each millisecond for up to 20 s of wall time. The steady clock keeps this limit apart from
// the sped-up simulation clock. The condition is tested before the deadline, so one that already
// holds costs no sleep; an exception from it passes to the caller.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

template <typename T>
T decoded(const MavLinkMessage& frame) {
  // The caller must have matched the frame's msgid to T beforehand; nothing here checks it.
  T message;
  message.decode(frame);
  return message;
}

// PX4 on the ground at home, reached over the connector's hil link; the simulation clock runs
// 20 times faster than the wall, so the connector's own waits are short.
class Px4FlightCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = common_utils::Utils::getSetLogger(&quiet_); }
  void TearDown() override {
    // The connector goes before the autopilot it talks to, and both go while quiet_ is still
    // installed, so their shutdown stays silent. The earlier logger must be back before the
    // fixture, and quiet_ with it, is destroyed.
    api_.reset();
    autopilot_.reset();
    common_utils::Utils::getSetLogger(previous_);
  }

  // A test may call this several times. Each call replaces both ends, so recorded frames,
  // parameters and the home position start afresh.
  void connect(AutopilotScript script = {}, std::map<std::string, float> params = {}) {
    // At a scale of 0.05 one simulated second lasts 50 ms. The clock is set first, so the
    // connector starts out on it.
    getGlobalClock(std::make_shared<ScalableClock>(0.05));
    autopilot_ = std::make_unique<ScriptedAutopilot>(std::move(script));
    // The autopilot must exist by now, because the settings need the port it has opened.
    MavLinkConnectionSettings settings = udpSettings(autopilot_->port());
    settings.params = std::move(params);
    api_ = std::make_unique<MavLinkMultirotorApi>();
    api_->initializeConnector(settings, nullptr, true);
    // Two things must hold: the connector regards the vehicle as connected, and at least one of
    // its frames has reached the autopilot. Until then checkVehicleConnected may throw a
    // logic_error, which here only means another try.
    ASSERT_TRUE(eventually([&] {
      try {
        api_->checkVehicleConnected();
        return autopilot_->received().size() > 0;
      } catch (const std::logic_error&) {
        return false;
      }
    }));
  }

  void send(dadizuradu::MavLinkMessageBase& message) {
    // The frame must carry the vehicle's own ids to pass as coming from it. They are written into
    // the caller's message, hence the non-const reference.
    message.sysid = ScriptedAutopilot::kSystemId;
    message.compid = ScriptedAutopilot::kComponentId;
    autopilot_->send(message);
  }

  // A home position, the landed state and a ring of steady samples of z.
  void standOnTheGround(float z = -0.1f) {
    dadizuradu::MavLinkHomePosition home;
    // HOME_POSITION carries degrees times 1e7 and millimetres, so the altitude of 122000 is 122 m.
    home.latitude = 476414680;
    home.longitude = -1221401650;
    home.altitude = 122000;
    send(home);
    dadizuradu::MavLinkExtendedSysState landed;
    landed.landed_state = 1;  // on ground
    send(landed);
    // Both messages must have taken effect before a command is tried: arming and landing are
    // refused without a home, and its latitude reads as NaN until one arrives.
    ASSERT_TRUE(eventually([&] {
      return api_->getLandedState() == LandedState::Landed &&
             !std::isnan(api_->getHomeGeoPoint().latitude);
    }));
    // The connector samples the height it knew before each message, so one more than the ring.
    for (int i = 0; i < 26; ++i) {
      // The first message samples the older height and the next 25 sample z, which fills the
      // 25-sample ring with equal values.
      dadizuradu::MavLinkLocalPositionNed position;
      position.z = z;
      send(position);
    }
    // Once the state shows the marker, every sample before it has been taken.
    dadizuradu::MavLinkLocalPositionNed marker;
    // Only x differs from the samples before it, so the position shows that the marker has arrived
    // while the height in the ring stays steady.
    marker.x = 0.001f;
    marker.z = z;
    send(marker);
    ASSERT_TRUE(eventually([&] {
      return api_->getPosition() == Vec3f(0.001f, 0, z);
    }));
  }

  // All long commands share one message id, so they are told apart by their command field. Repeats
  // are kept, which lets callers count how often a command was sent.
  std::vector<dadizuradu::DadIzurAdumandLong> commandsWithId(uint16_t command) {
    std::vector<dadizuradu::DadIzurAdumandLong> found;
    for (const MavLinkMessage& frame :
         autopilot_->receivedWithId(dadizuradu::DadIzurAdumandLong::kMessageId)) {
      const auto decoded_command = decoded<dadizuradu::DadIzurAdumandLong>(frame);
      if (decoded_command.command == command) {
        found.push_back(decoded_command);
      }
    }
    return found;
  }

  QuietLogger quiet_;
  common_utils::Utils::Logger* previous_ = nullptr;
  std::unique_ptr<ScriptedAutopilot> autopilot_;
  std::unique_ptr<MavLinkMultirotorApi> api_;
};

// ---------------------------------------------------------------- acknowledgements

TEST_F(Px4FlightCommandsTest, EachCommandAnswersItsAcknowledgement) {
  struct Case {
    const char* name;
    uint16_t command;
    std::optional<uint8_t> result;  // none: never answered
    std::function<bool(MavLinkMultirotorApi&)> call;
    std::optional<bool> returns;  // none: throws `thrown`
    const char* thrown;
  };
  // A denial is not reported uniformly: arm, go home and hover return false, while takeoff and
  // land throw. Silence makes arm return false but takeoff and go home throw. An accepted takeoff
  // and an unanswered hover have no row, because they go on waiting and need a second thread;
  // later tests cover them.
  const Case cases[] = {
      {"arm accepted", kArm, kAccepted,
       [](auto& a) {
         return a.armDisarm(true);
       },
       true, ""},
      {"arm denied", kArm, kDenied,
       [](auto& a) {
         return a.armDisarm(true);
       },
       false, ""},
      {"arm unanswered", kArm, std::nullopt,
       [](auto& a) {
         return a.armDisarm(true);
       },
       false, ""},
      {"takeoff denied", kTakeoff, kDenied,
       [](auto& a) {
         return a.takeoff(3);
       },
       std::nullopt, "TakeOff command rejected by drone"},
      {"takeoff unanswered", kTakeoff, std::nullopt,
       [](auto& a) {
         return a.takeoff(0.5f);
       },
       std::nullopt, "TakeOff command - timeout waiting for response"},
      {"takeoff with no time to answer", kTakeoff, kAccepted,
       [](auto& a) {
         return a.takeoff(0);
       },
       std::nullopt, "TakeOff command - timeout waiting for response"},
      {"land accepted", kLand, kAccepted,
       [](auto& a) {
         return a.land(5);
       },
       true, ""},
      {"land denied", kLand, kDenied,
       [](auto& a) {
         return a.land(5);
       },
       std::nullopt, "Landing command rejected by drone"},
      {"go home accepted", kReturnToLaunch, kAccepted,
       [](auto& a) {
         return a.goHome(1.9f);
       },
       true, ""},
      {"go home denied", kReturnToLaunch, kDenied,
       [](auto& a) {
         return a.goHome(1.9f);
       },
       false, ""},
      {"go home unanswered", kReturnToLaunch, std::nullopt,
       [](auto& a) {
         return a.goHome(1.9f);
       },
       std::nullopt, "goHome - timeout waiting for response from drone"},
      {"hover accepted", kSetMode, kAccepted,
       [](auto& a) {
         return a.hover();
       },
       true, ""},
      {"hover denied", kSetMode, kDenied,
       [](auto& a) {
         return a.hover();
       },
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutopilotScript script;
    // A command without an entry in ackResults is never acknowledged, so the unanswered rows leave
    // the map empty.
    if (c.result) {
      script.ackResults[c.command] = *c.result;
    }
    // A fresh connection for each row keeps the count at the end of the loop down to this row's
    // own commands.
    connect(script);
    standOnTheGround();
    if (c.returns) {
      EXPECT_EQ(c.call(*api_), *c.returns);
    } else {
      EXPECT_THAT(
          [&] {
            c.call(*api_);
          },
          ::testing::ThrowsMessage<VehicleApiBase::VehicleMoveException>(c.thrown));
    }
    // A command that timed out at once may still be on its way.
    EXPECT_TRUE(eventually([&] {
      return !commandsWithId(c.command).empty();
    }));
    // Exactly one frame means the command was not sent again, even when it was denied or never
    // answered.
    EXPECT_EQ(commandsWithId(c.command).size(), 1u);
  }
}

TEST_F(Px4FlightCommandsTest, TakeoffAsksForThreeMetresUpAndWaitsForTheHeight) {
  AutopilotScript script;
  script.ackResults[kTakeoff] = kAccepted;
  connect(script);
  standOnTheGround(-0.1f);
  // takeoff blocks until the height is reached, so it needs its own thread while this one supplies
  // the climb.
  auto flying = std::async(std::launch::async, [&] {
    return api_->takeoff(10);
  });
  ASSERT_TRUE(eventually([&] {
    return !commandsWithId(kTakeoff).empty();
  }));
  dadizuradu::MavLinkLocalPositionNed up;
  // z points down in NED, so three metres above the start at -0.1 is -0.1 - 3 = -3.1.
  up.z = -3.1f;
  send(up);
  EXPECT_TRUE(flying.get());
}

// No time for the acknowledgement is a time-out, whether or not the acceptance has already come
// in by the time the call would look for it (the answers here come back at once, so many of
// them are there before that look).
TEST_F(Px4FlightCommandsTest, ATakeoffWithNoTimeToAnswerAlwaysTimesOut) {
  AutopilotScript script;
  script.ackResults[kTakeoff] = kAccepted;
  connect(script);
  standOnTheGround();
  constexpr int kTries = 50;
  // All tries share one connection, so an acceptance that comes late for one try may land during
  // the next, and must not count there either.
  for (int i = 0; i < kTries; ++i) {
    SCOPED_TRACE(i);
    EXPECT_THAT(
        [&] {
          api_->takeoff(0);
        },
        ::testing::ThrowsMessage<VehicleApiBase::VehicleMoveException>(
            "TakeOff command - timeout waiting for response"));
  }
  // A takeoff with no time to wait still sends its command, so 50 calls must give 50 frames.
  EXPECT_TRUE(eventually([&] {
    return commandsWithId(kTakeoff).size() == static_cast<size_t>(kTries);
  }));
}

TEST_F(Px4FlightCommandsTest, ArmingWithoutAHomePositionIsRefusedBeforeAnythingIsSent) {
  AutopilotScript script;
  // The script would accept arming, so the refusal below can only come from the connector.
  // standOnTheGround is left out on purpose, so no home is known.
  script.ackResults[kArm] = kAccepted;
  connect(script);
  EXPECT_THAT(
      [&] {
        api_->armDisarm(true);
      },
      ::testing::ThrowsMessage<VehicleApiBase::VehicleMoveException>(
          "Vehicle does not have a valid GPS home location"));
  EXPECT_THAT(
      [&] {
        api_->land(1);
      },
      ::testing::ThrowsMessage<VehicleApiBase::VehicleMoveException>(::testing::HasSubstr(
          "Cannot land safely with out a home position that tells us the home altitude.  Could")));
  EXPECT_TRUE(commandsWithId(kArm).empty());
  EXPECT_TRUE(commandsWithId(kLand).empty());
  const GeoPoint home = api_->getHomeGeoPoint();
  EXPECT_TRUE(std::isnan(home.latitude) && std::isnan(home.longitude) && std::isnan(home.altitude));
  // Arguments that are not finite raise invalid_argument rather than a VehicleMoveException, and
  // do so even though no home is known.
  EXPECT_THROW(api_->takeoff(std::numeric_limits<float>::quiet_NaN()), std::invalid_argument);
  EXPECT_THROW(api_->moveToPosition(std::numeric_limits<float>::infinity(), 0, 0, 1, 1,
                                    DrivetrainKind::FreeDirection, YawTarget(), -1, 1),
               std::invalid_argument);
}

// ---------------------------------------------------------------- hover and moves

TEST_F(Px4FlightCommandsTest, HoverKeepsItsPendingAnswerAndAMoveEndsIt) {
  connect();  // DO_SET_MODE is never acknowledged by the script
  standOnTheGround();
  // A late acknowledgement, after several 100 ms slices, still counts.
  auto hovering = std::async(std::launch::async, [&] {
    return api_->hover();
  });
  ASSERT_TRUE(eventually([&] {
    return !commandsWithId(kSetMode).empty();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  dadizuradu::DadIzurAdumandAck ack;
  ack.command = kSetMode;
  ack.result = kAccepted;
  send(ack);
  // Without this cancel, a hover that missed the acknowledgement would block get() forever. With
  // it, get() returns and the expectation fails instead.
  if (hovering.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    api_->cancelLastTask();
  }
  EXPECT_TRUE(hovering.get());

  // Unanswered, a hover runs until a newer command stops it; that command then flies.
  hovering = std::async(std::launch::async, [&] {
    return api_->hover();
  });
  // The first hover's frame is still on record, so the second hover has sent its own only when
  // there are two.
  ASSERT_TRUE(eventually([&] {
    return commandsWithId(kSetMode).size() >= 2;
  }));
  // The newer command takes over: it returns true, and the hover it displaced returns false.
  EXPECT_TRUE(api_->moveByVelocity(1.5f, -0.5f, 0.25f, 0.1f, DrivetrainKind::FreeDirection,
                                   YawTarget(false, 90)));
  EXPECT_FALSE(hovering.get());
  // The move returns once its target is sent; it may still be on its way.
  EXPECT_TRUE(autopilot_
                  ->waitFor([](const MavLinkMessage& frame) {
                    return frame.msgid ==
                               dadizuradu::MavLinkSetPositionTargetLocalNed::kMessageId &&
                           decoded<dadizuradu::MavLinkSetPositionTargetLocalNed>(frame).vx == 1.5f;
                  })
                  .has_value());
  bool flown = false;
  for (const MavLinkMessage& frame :
       autopilot_->receivedWithId(dadizuradu::MavLinkSetPositionTargetLocalNed::kMessageId)) {
    const auto target = decoded<dadizuradu::MavLinkSetPositionTargetLocalNed>(frame);
    // These three speeds are exact binary fractions, so they can be compared with ==. Other
    // targets may be on record too, hence the search and the flag.
    if (target.vx == 1.5f && target.vy == -0.5f && target.vz == 0.25f) {
      flown = true;
      // The yaw is given as 90 degrees and must arrive in radians, as about pi / 2.
      EXPECT_FLOAT_EQ(target.yaw, 1.5707965f);
    }
  }
  EXPECT_TRUE(flown);
}

TEST_F(Px4FlightCommandsTest, AttitudeCommandsArriveInRadians) {
  AutopilotScript script;
  script.ackResults[kSetMode] = kAccepted;
  connect(script);
  standOnTheGround();
  // The throttles 0.5 and 0.6 also serve as labels: they tell which of the two commands a recorded
  // frame came from.
  EXPECT_TRUE(api_->moveByRollPitchYawThrottle(0.1f, 0, 0, 0.5f, 0.05f));
  EXPECT_TRUE(api_->moveByAngleRatesThrottle(0.2f, -0.3f, 0.4f, 0.6f, 0.05f));
  // The commands return once their targets are sent; the last may still be on its way.
  EXPECT_TRUE(autopilot_
                  ->waitFor([](const MavLinkMessage& frame) {
                    return frame.msgid == dadizuradu::MavLinkSetAttitudeTarget::kMessageId &&
                           decoded<dadizuradu::MavLinkSetAttitudeTarget>(frame).thrust == 0.6f;
                  })
                  .has_value());
  bool attitude = false;
  bool rates = false;
  for (const MavLinkMessage& frame :
       autopilot_->receivedWithId(dadizuradu::MavLinkSetAttitudeTarget::kMessageId)) {
    const auto target = decoded<dadizuradu::MavLinkSetAttitudeTarget>(frame);
    if (target.thrust == 0.5f) {
      attitude = true;
      // A quaternion in w, x, y, z order holds half the angle: a roll of 0.1 rad gives (cos 0.05,
      // sin 0.05, 0, 0), about (0.99875, 0.04998, 0, 0).
      EXPECT_NEAR(target.q[0], std::cos(0.05), 1e-6);
      EXPECT_NEAR(target.q[1], std::sin(0.05), 1e-6);
      EXPECT_NEAR(target.q[2], 0, 1e-6);
      EXPECT_NEAR(target.q[3], 0, 1e-6);
    } else if (target.thrust == 0.6f) {
      rates = true;
      EXPECT_NEAR(target.body_roll_rate, 0.2f, 1e-6);
      EXPECT_NEAR(target.body_pitch_rate, -0.3f, 1e-6);
      EXPECT_NEAR(target.body_yaw_rate, 0.4f, 1e-6);
    }
  }
  EXPECT_TRUE(attitude);
  EXPECT_TRUE(rates);
}

// ---------------------------------------------------------------- parameters

AutopilotScript speedParameters() {
  AutopilotScript script;
  // The three values differ from one another and from the speed of 2 that the moves ask for, so a
  // value left unrestored or put back under the wrong name shows up.
  script.parameters = {{"MPC_VEL_MANUAL", 9, bitsOf(10)},
                       {"MPC_XY_CRUISE", 9, bitsOf(5)},
                       {"MPC_XY_VEL_MAX", 9, bitsOf(12)}};
  script.ackResults[kSetMode] = kAccepted;
  return script;
}

TEST_F(Px4FlightCommandsTest, MoveToPositionPutsTheSpeedParametersBackOnEveryExit) {
  const AutopilotScript original = speedParameters();
  auto expectRestored = [&](const char* how) {
    SCOPED_TRACE(how);
    for (const ScriptedParameter& parameter : original.parameters) {
      // autopilot_ is read at the time of the call, so after each new connect this checks the new
      // autopilot's parameters.
      EXPECT_EQ(autopilot_->parameters()[parameter.name].bits, parameter.bits) << parameter.name;
    }
  };
  const DrivetrainKind free = DrivetrainKind::FreeDirection;

  // Time-out: the target 100 m away is never reached.
  connect(speedParameters());
  standOnTheGround();
  EXPECT_FALSE(api_->moveToPosition(100, 0, -5, 2, 1, free, YawTarget(), -1, 1));
  expectRestored("time-out");
  EXPECT_FALSE(
      autopilot_->receivedWithId(dadizuradu::MavLinkSetPositionTargetLocalNed::kMessageId).empty());
  // Shows that the limit of 2 really was written. Otherwise the restored values would prove
  // nothing, as they would also match if no parameter had ever been touched.
  bool limited = false;
  for (const MavLinkMessage& frame :
       autopilot_->receivedWithId(dadizuradu::MavLinkParamSet::kMessageId)) {
    limited = limited || decoded<dadizuradu::MavLinkParamSet>(frame).param_value == 2.0f;
  }
  EXPECT_TRUE(limited);

  // Cancel while under way.
  connect(speedParameters());
  standOnTheGround();
  auto moving = std::async(std::launch::async, [&] {
    // 3600 simulated seconds last 180 s of wall time at this clock's scale, so it is the cancel
    // that ends the move, not its time-out.
    return api_->moveToPosition(100, 0, -5, 2, 3600, free, YawTarget(), -1, 1);
  });
  // Cancelling only makes a useful case once a parameter has been changed, so the test waits until
  // the autopilot holds the lowered value.
  ASSERT_TRUE(eventually([&] {
    return autopilot_->parameters()["MPC_XY_VEL_MAX"].bits == bitsOf(2);
  }));
  api_->cancelLastTask();
  EXPECT_FALSE(moving.get());
  expectRestored("cancel");

  // Arrival.
  connect(speedParameters());
  // The vehicle already stands at the target's height and about 0.2 m from it, which is near
  // enough to count as arrival without any movement.
  standOnTheGround(-5);
  EXPECT_TRUE(api_->moveToPosition(0.2f, 0, -5, 2, 10, free, YawTarget(), -1, 1));
  expectRestored("arrival");
}

TEST_F(Px4FlightCommandsTest, MoveToPositionWithoutItsParametersDoesNothing) {
  AutopilotScript script = speedParameters();
  // The other two parameters still answer; one that cannot be read is enough to stop the move. Its
  // old value could not be put back, so nothing may be written and no target sent.
  script.silentNames = {"MPC_XY_CRUISE"};
  connect(script);
  standOnTheGround();
  EXPECT_FALSE(
      api_->moveToPosition(100, 0, -5, 2, 10, DrivetrainKind::FreeDirection, YawTarget(), -1, 1));
  EXPECT_TRUE(autopilot_->receivedWithId(dadizuradu::MavLinkParamSet::kMessageId).empty());
  EXPECT_TRUE(
      autopilot_->receivedWithId(dadizuradu::MavLinkSetPositionTargetLocalNed::kMessageId).empty());
}

TEST_F(Px4FlightCommandsTest, TheSettingsParametersAreWrittenOncePx4Talks) {
  AutopilotScript script = speedParameters();
  connect(script, {{"MPC_XY_CRUISE", 7.5f}, {"MPC_XY_VEL_MAX", 8}});
  dadizuradu::MavLinkSysStatus talking;
  send(talking);
  EXPECT_TRUE(eventually([&] {
    return autopilot_->parameters()["MPC_XY_CRUISE"].bits == bitsOf(7.5f) &&
           autopilot_->parameters()["MPC_XY_VEL_MAX"].bits == bitsOf(8);
  }));
  // A parameter the settings do not name keeps the autopilot's own value.
  EXPECT_EQ(autopilot_->parameters()["MPC_VEL_MANUAL"].bits, bitsOf(10));
}

// ---------------------------------------------------------------- ground stability

TEST(GroundVarianceRing, GivesTheTrimmedVarianceOnceFull) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    double variance;
    double mean;
  };
  // The samples span 0 to 1, so a band of a tenth of that span keeps 0.1 to 0.9, where neither 0
  // nor 1 lies. The mean reported is then the midpoint 0.5, not the average 1 / 25 = 0.04.
  std::vector<float> outlier(24, 0.0f);
  outlier.push_back(1.0f);
  std::vector<float> ramp;
  for (int i = 0; i < 25; ++i) {
    ramp.push_back(static_cast<float>(i));
  }
  // A variance of -1 means there is none to give: 24 samples are one short of a full ring, and the
  // outlier row keeps no samples. Equal samples give a true variance of 0 instead.
  const Case cases[] = {
      {"not full", std::vector<float>(24, 2.0f), -1, 0},
      {"all equal", std::vector<float>(25, -0.25f), 0, -0.25},
      {"one outlier leaves nothing inside the band", outlier, -1, 0.5},
      // 0..24, band 2.4: 3..21 kept, mean 12, variance (19^2 - 1) / 12 = 30.
      {"a ramp", ramp, 30, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroundVarianceRing ring;
    ring.restart();
    GroundVarianceRing::Result result;
    for (float z : c.samples) {
      // Only the answer to the last sample is compared; in the rows of 25 it is the one that fills
      // the ring.
      result = ring.addSample(z);
    }
    EXPECT_NEAR(result.variance, c.variance, 1e-9);
    EXPECT_NEAR(result.mean, c.mean, 1e-6);
  }
}

}  // namespace
}  // namespace qalt::testing
