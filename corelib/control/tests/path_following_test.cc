/*
 * Checks the path geometry first and then the follower and the moves built on it, by flying
 * simulated vehicles. A flying test usually places a vehicle, makes one blocking move, and then
 * judges its answer, the recorded commands, the positions flown and the captured log. With the
 * point-mass vehicle every raw command steps simulated time by 0.02 s, so durations can be counted
 * in commands, and a hook can disturb the flight between two of them. Positions are metres with z
 * pointing down, so a climb makes z more negative. The point-mass vehicle's distance tolerance is
 * 0.5 m, which is where that bound in many expectations comes from.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/control/path_track.h"
#include "corelib/control/tests/fake_multirotor_api.h"
#include "corelib/control/tests/point_mass_multirotor.h"
#include "corelib/control/tests/scoped_flight_debug.h"
#include "corelib/foundation/geodesy.h"
#include "corelib/physics/tests/capturing_logger.h"

namespace qalt {
namespace {

using testing::CapturingLogger;
using ::testing::Contains;
using testing::FakeCommand;
using testing::FakeMultirotorApi;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::PointMassCommand;
using testing::PointMassMultirotor;
using testing::ScopedFlightDebug;
using ::testing::StartsWith;

// Serves both as an argument to be refused and as a meaningful value: a NaN lookahead asks for the
// automatic one, and a NaN home point stands for no home.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const YawTarget kHoldHeading;

// The tests below read the follower's debug values, so they ask for them.
class FlightDebugOn : public ::testing::Environment {
 public:
  // Held from before the first test until after the last. A test that needs another setting puts
  // its own ScopedFlightDebug on top for its scope.
  void SetUp() override { debug_ = std::make_unique<ScopedFlightDebug>("1"); }
  void TearDown() override { debug_.reset(); }

 private:
  std::unique_ptr<ScopedFlightDebug> debug_;
};
// Initialising a namespace-scope variable registers the environment before main runs the tests.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const ::testing::Environment* const kFlightDebugOn =
    ::testing::AddGlobalTestEnvironment(new FlightDebugOn);

float closestApproach(const std::vector<Vec3f>& track, const Vec3f& point) {
  float best = std::numeric_limits<float>::max();
  for (const Vec3f& p : track) {
    best = std::min(best, (p - point).norm());
  }
  return best;
}

// ---- The path itself ----

TEST(PathTrack, AdvancesAcrossLegsAndPassesOverRepeatedPoints) {
  const PathTrack track(Vec3f(0, 0, 0), {Vec3f(3, 0, 0), Vec3f(3, 0, 0), Vec3f(3, 4, 0)}, 2);
  // Start plus three points give four segments: 3 m, 0 m for the repeated point, 4 m, and a
  // zero-length one at the last point that marks the end.
  ASSERT_EQ(track.segments().size(), 4u);
  EXPECT_FLOAT_EQ(track.totalLength(), 7);
  EXPECT_FLOAT_EQ(track.segments()[2].distance_before, 3);
  // The repeated point has no direction of its own; it must be exactly zero, not the NaN that
  // dividing by a zero length would give.
  EXPECT_EQ(track.segments()[1].direction, Vec3f::Zero());
  EXPECT_EQ(track.segments()[3].length, 0);

  PathPosition target;
  // 5 m from the start uses up 3 m on segment 0 and nothing on segment 1, which leaves 2 m on
  // segment 2, at (3, 2, 0). The return value is the distance that did not fit on the path, here
  // 0.
  EXPECT_EQ(track.advanceAlongPath(track.begin(), 5, target), 0);
  EXPECT_EQ(target.segment, 2u);
  EXPECT_FLOAT_EQ(target.offset, 2);
  EXPECT_TRUE(target.position.isApprox(Vec3f(3, 2, 0)));
  // The path is 7 m long and the target lies 3 + 2 = 5 m along it.
  EXPECT_FLOAT_EQ(track.remaining(target), 2);

  // Beyond the end: the final point and the distance left over.
  EXPECT_FLOAT_EQ(track.advanceAlongPath(target, 3.5f, target), 1.5f);
  // Only 2 m were left, so the 3.5 m request stops at the end with 1.5 m over. The call used the
  // same object as start and result, so the start must be read before the result is written.
  EXPECT_EQ(target.segment, 3u);
  EXPECT_TRUE(track.isFinalSegment(target.segment));
  EXPECT_EQ(target.position, Vec3f(3, 4, 0));
}

TEST(PathTrack, LogsFinishedLegsOnlyWhenTheProgressPointMoves) {
  const PathTrack track(Vec3f(0, 0, 0), {Vec3f(3, 0, 0), Vec3f(3, 4, 0)}, 2);
  CapturingLogger log;
  PathPosition target;
  track.advanceAlongPath(track.begin(), 4, target);
  // The 4 m reach past the first leg, yet nothing is logged: this result goes to a separate
  // target, as when the follower looks ahead, and the start stays where it was.
  EXPECT_THAT(log.messages(), IsEmpty());
  PathPosition current = track.begin();
  // Same distance, but the result replaces its own start, which makes it progress. 3 m finish
  // segment 0 and 1 m lies on segment 1.
  track.advanceAlongPath(current, 4, current);
  EXPECT_THAT(log.messages(),
              Contains(Pair(0, "segment 0 done: x=0.000000, y=0.000000, z=0.000000")));
  EXPECT_EQ(current.segment, 1u);
}

// ---- Flying a path ----

TEST(MoveOnPath, LShapedPathCompletesAndPassesEachCornerWithinTheLookahead) {
  PointMassMultirotor api;
  api.place(Vec3f(0, 0, -5));
  CapturingLogger log;
  // velocity 2 without adaptation: lookahead max(0.75, 0.8 * 2) = 1.6 m.
  EXPECT_TRUE(api.moveOnPath({Vec3f(10, 0, -5), Vec3f(10, 10, -5)}, 2, 60,
                             DrivetrainKind::FreeDirection, kHoldHeading, -1, 0));
  EXPECT_THAT(log.messages(), Contains(Pair(0,
                                            "lookahead = 1.600000, adaptive_lookahead = "
                                            "0.000000")));
  EXPECT_THAT(log.messages(),
              Contains(Pair(0, "segment 0 done: x=0.000000, y=0.000000, z=-5.000000")));
  // A finished leg is logged with the point where it began, so segment 1 reports the corner and
  // not the end of the path.
  EXPECT_THAT(log.messages(),
              Contains(Pair(0, "segment 1 done: x=10.000000, y=0.000000, z=-5.000000")));

  const std::vector<Vec3f> track = api.track();
  // The vehicle steers at a carrot that turns the corner ahead of it, so it cuts the corner; the
  // lookahead of 1.6 m bounds by how much.
  EXPECT_LE(closestApproach(track, Vec3f(10, 0, -5)), 1.6f);
  EXPECT_LE(closestApproach(track, Vec3f(10, 10, -5)), 1.6f);
  // Flown at the asked speed (never faster), level, and about 20 m of path at 2 m/s.
  float fastest = 0;
  for (const PointMassCommand& command : api.commands()) {
    // The kind gives `values` its meaning. Only for a velocity command is the norm a speed and z a
    // climb rate.
    ASSERT_EQ(command.kind, PointMassCommand::Kind::Velocity);
    fastest = std::max(fastest, command.values.norm());
    EXPECT_EQ(command.values.z(), 0);
  }
  EXPECT_NEAR(fastest, 2, 1e-4);
  // 20 m at 2 m/s take 10 s, or 500 commands. Speeding up from rest at 2 m/s^2 covers the first
  // metre in 1 s instead of 0.5 s, about 25 commands more; the upper bound of 800 is 16 s.
  EXPECT_GT(api.commands().size(), 500u);
  EXPECT_LT(api.commands().size(), 800u);
}

TEST(MoveOnPath, PathWithARepeatedPointFliesThrough) {
  PointMassMultirotor api;
  // The repeated point puts a zero-length leg in the middle of the path, so the progress point has
  // to pass over it in flight as well.
  api.place(Vec3f(0, 0, -2));
  EXPECT_TRUE(api.moveOnPath({Vec3f(4, 0, -2), Vec3f(4, 0, -2), Vec3f(4, 4, -2)}, 1.5f, 60,
                             DrivetrainKind::FreeDirection, kHoldHeading, -1, 1));
  EXPECT_LE(closestApproach(api.track(), Vec3f(4, 4, -2)), 0.5f);
}

TEST(MoveOnPath, ForwardOnlyFacesTheDirectionOfTravel) {
  PointMassMultirotor api(0.5f);
  api.place(Vec3f(0, 0, -2));
  // The yaw is given as an angle, not a rate, and 0 means no offset from the direction of travel.
  ASSERT_TRUE(api.moveOnPath({Vec3f(0, 6, -2)}, 1, 60, DrivetrainKind::ForwardOnly,
                             YawTarget(false, 0), -1, 0));
  const std::vector<PointMassCommand> commands = api.commands();
  // Stops the test here when nothing was commanded, since front() on an empty vector is undefined.
  ASSERT_FALSE(commands.empty());
  EXPECT_FALSE(commands.front().yaw.is_rate);
  // The path runs along +y, and atan2(6, 0) is 90 degrees. The first command already carries this
  // yaw; the vehicle does not turn gradually towards it.
  EXPECT_FLOAT_EQ(commands.front().yaw.yaw_or_rate, 90);
}

TEST(MoveOnPath, BrakesInTheLastStretchOfAFastPath) {
  // PX4 limits: braking distance clamp(5 * 0.5, 1, 3) = 2.5 m at 5 m/s, speed 1 m/s inside it.
  PointMassMultirotor api(4);
  api.place(Vec3f(0, 0, -5));
  api.moveOnPath({Vec3f(30, 0, -5)}, 5, 60, DrivetrainKind::FreeDirection, kHoldHeading, -1, 0);
  const std::vector<PointMassCommand> commands = api.commands();
  // The size stands for "no braking command yet". The loop below uses it to tell the fast part
  // from what follows the first slow command.
  size_t first_slow = commands.size();
  for (size_t i = 0; i < commands.size(); ++i) {
    // This is the commanded speed, not the flown one. It is 5 m/s from the first command on,
    // although the vehicle needs over a second to reach that at 4 m/s^2.
    const float speed = commands[i].values.norm();
    if (std::abs(speed - 1) < 1e-4f) {
      first_slow = std::min(first_slow, i);
    } else if (first_slow < commands.size()) {
      EXPECT_LT(speed, 1) << "only slower commands (near the end) follow the braking ones";
    } else {
      EXPECT_NEAR(speed, 5, 1e-3) << "command " << i;
    }
  }
  // Without a braking command the index would be one past the end, so the position may be read
  // only after this check. The expected place is 30 - 2.5 = 27.5 m.
  ASSERT_LT(first_slow, commands.size());
  // The progress point trails the vehicle by at most one period's flight.
  EXPECT_NEAR(commands[first_slow].position.x(), 27.5f, 5 * 0.02f + 1e-3f);
}

TEST(MoveOnPath, SpeedsUpToTheFastSpeedAreNotBraked) {
  PointMassMultirotor api(4);
  api.place(Vec3f(0, 0, -5));
  // 3 m/s is exactly the fast speed in the fake's default limits, so this also pins the boundary:
  // braking needs a speed above it, not equal to it.
  api.moveOnPath({Vec3f(15, 0, -5)}, 3, 60, DrivetrainKind::FreeDirection, kHoldHeading, -1, 0);
  for (const PointMassCommand& command : api.commands()) {
    const float speed = command.values.norm();
    EXPECT_TRUE(speed == 0 || std::abs(speed - 3) < 1e-3f || speed < 3) << speed;
    EXPECT_FALSE(std::abs(speed - 1) < 1e-4f) << "no braking speed below the fast speed";
  }
}

TEST(MoveOnPath, TheBrakingDistanceIsClampedToItsLimits) {
  struct Case {
    const char* name;
    float braking_factor, braking_distance_min, braking_distance_max;
    float velocity;
    float braking_distance;
  };
  // Factor times speed, then the limits: 0.5 * 5 = 2.5 m stays, 0.5 * 8 = 4 m is cut to 3 m, and
  // 0.1 * 5 = 0.5 m is raised to 2 m.
  const Case cases[] = {
      {"inside the limits", 0.5f, 1, 3, 5, 2.5f},
      {"clamped to the maximum", 0.5f, 1, 3, 8, 3},
      {"raised to the minimum", 0.1f, 2, 3, 5, 2},
  };
  for (const Case& c : cases) {
    // At 8 m/s^2 even the 8 m/s case is at full speed after about 4 m, long before the earliest
    // braking point at 27 m.
    PointMassMultirotor api(8);
    api.setMoveLimits(MoveLimits{c.braking_factor, c.braking_distance_min, c.braking_distance_max,
                                 1, 3, 0.1f, 2});
    api.place(Vec3f(0, 0, -5));
    api.moveOnPath({Vec3f(30, 0, -5)}, c.velocity, 60, DrivetrainKind::FreeDirection, kHoldHeading,
                   -1, 0);
    const std::vector<PointMassCommand> commands = api.commands();
    // Commanded speeds jump straight to the asked value, so the vehicle's own speeding up through
    // 1 m/s cannot be mistaken for the braking speed.
    const auto first_slow = std::find_if(commands.begin(), commands.end(), [](const auto& command) {
      return std::abs(command.values.norm() - 1) < 1e-4f;
    });
    // Guards the dereference below, because the end iterator points at no command.
    ASSERT_NE(first_slow, commands.end()) << c.name;
    EXPECT_NEAR(first_slow->position.x(), 30 - c.braking_distance, c.velocity * 0.02f + 1e-3f)
        << c.name;
  }
}

TEST(MoveOnPath, ACarrotNearerThanOnePeriodsFlightSlowsTheCommandToReachIt) {
  // 10 m/s with a 1 cm tolerance and no braking: the last approach would carry the vehicle
  // 5 cm past the end at full speed.
  FakeMultirotorApi api;
  // The fast speed of 100 m/s, the fifth value, lies above the 10 m/s flown and so keeps braking
  // out of this test.
  api.setMoveLimits(MoveLimits{0.5f, 1, 3, 1, 100, 0.01f, 2});
  api.setDistanceTolerance(0.01f);
  api.setGround(false);
  BodyKinematics start;
  // The start is chosen to miss the end: steps of 0.2 m lead from 0.05 m to 0.85 m, and one more
  // full step would reach 1.05 m. The last command has to cover just 0.15 m.
  start.position = Vec3f(0.05f, 0, -5);
  api.setKinematics(start);
  // Tracks the maximum after every command, because the final position alone would hide an
  // overshoot that was flown back.
  float furthest = 0;
  api.setCommandHook([&](const FakeCommand&) {
    furthest = std::max(furthest, api.getPosition().x());
  });
  CapturingLogger log;
  api.moveOnPath({Vec3f(1, 0, -5)}, 10, 10, DrivetrainKind::FreeDirection, kHoldHeading, 0.3f, 0);
  EXPECT_THAT(log.messages(), Contains(Pair(0, StartsWith("Too close dest: "))));
  EXPECT_NEAR(furthest, 1, 1e-4);
}

// A person flying the vehicle sees none of the follower's debug values unless asked for.
TEST(MoveOnPath, DebugValuesAreLoggedOnlyWhenTheVariableAsks) {
  // The cast lets the list have one element type; a bare nullptr beside string literals would not
  // deduce.
  for (const char* value : {static_cast<const char*>(nullptr), "", "0", "1"}) {
    SCOPED_TRACE(value == nullptr ? "unset" : value);
    // Replaces the program-wide setting for this round, so it has to exist before the move starts.
    const ScopedFlightDebug debug(value);
    const bool asked = value != nullptr && std::string(value) == "1";
    PointMassMultirotor api;
    api.place(Vec3f(0, 0, -5));
    CapturingLogger log;
    EXPECT_TRUE(api.moveOnPath({Vec3f(4, 0, -5), Vec3f(4, 4, -5)}, 2, 60,
                               DrivetrainKind::FreeDirection, kHoldHeading, -1, 1));
    int debug_lines = 0;
    for (const auto& [level, text] : log.messages()) {
      for (const char* start : {"lookahead = ", "segment ", "overshoot=", "Too close dest: "}) {
        // rfind with position 0 can match only at the very beginning, which makes this a prefix
        // test. No line starts with two of the prefixes, so each counts at most once.
        debug_lines += text.rfind(start, 0) == 0 ? 1 : 0;
      }
    }
    if (asked)
      EXPECT_GE(debug_lines, 3);  // the lookahead and both legs at least
    else
      EXPECT_EQ(debug_lines, 0);
  }
}

TEST(MoveOnPath, AVehicleLevelWithItsCarrotIsNotToldToClimb) {
  // 0.3 m below the path's height, within the 0.5 m tolerance.
  PointMassMultirotor api;
  api.place(Vec3f(0, 0, -4.7f));
  api.moveOnPath({Vec3f(10, 0, -5)}, 2, 60, DrivetrainKind::FreeDirection, kHoldHeading, -1, 0);
  const std::vector<PointMassCommand> commands = api.commands();
  // Keeps the loop below from passing on an empty or very short flight; 10 m at 2 m/s should take
  // about 250 commands.
  ASSERT_GT(commands.size(), 100u);
  for (const PointMassCommand& command : commands) {
    ASSERT_EQ(command.values.z(), 0) << "at x " << command.position.x();
  }
}

TEST(MoveOnPath, ASidewaysErrorWidensTheLookahead) {
  // Pushed 1 m off the line after 100 periods: with adaptation 1 the carrot moves from 1 m to
  // 2 m ahead, so the next command heads back at half the slope.
  PointMassMultirotor api;
  api.place(Vec3f(0, 0, -5));
  api.setCommandHook([&](const PointMassCommand& command) {
    // The hook runs after the command was recorded and its period flown, and without the fake's
    // lock, so it may call commands() and place(). At size 100 the push falls between the 100th
    // command and the 101st.
    if (api.commands().size() == 100) {
      api.place(Vec3f(command.position.x(), 1, -5));
    }
  });
  api.moveOnPath({Vec3f(20, 0, -5)}, 1, 60, DrivetrainKind::FreeDirection, kHoldHeading, 1, 1);
  // Index 100 is the 101st command, the first one computed from the pushed position. at() throws
  // if the flight ended earlier.
  const PointMassCommand after = api.commands().at(100);
  // 1 m back over 2 m ahead is a slope of -0.5; an unwidened lookahead of 1 m would give -1. The
  // tolerance absorbs the small shift along x from the push.
  EXPECT_NEAR(after.values.y() / after.values.x(), -0.5f, 0.05f);
}

TEST(MoveOnPath, EmptyPathLogsAndSucceeds) {
  PointMassMultirotor api;
  CapturingLogger log;
  // No points means nothing left to fly: the answer is true, and the note is logged at level -1
  // instead of an exception being thrown.
  EXPECT_TRUE(api.moveOnPath({}, 1, 10, DrivetrainKind::FreeDirection, kHoldHeading, -1, 0));
  EXPECT_THAT(log.messages(),
              Contains(Pair(-1, "moveOnPath terminated because path has no points")));
  EXPECT_THAT(api.commands(), IsEmpty());
}

// One refused call: the arguments in the order moveOnPath takes them, apart from the fixed
// timeout, and a part of the expected exception text.
struct ArgumentCase {
  const char* name;
  std::vector<Vec3f> path;
  float velocity;
  DrivetrainKind drivetrain;
  YawTarget yaw;
  float lookahead;
  float adaptive;
  const char* message;
};

class MoveOnPathArguments : public ::testing::TestWithParam<ArgumentCase> {};

// Both halves matter: the exception has the right type and text, and the vehicle has not received
// a single command by then.
TEST_P(MoveOnPathArguments, AreRefusedBeforeAnythingIsCommanded) {
  const ArgumentCase& c = GetParam();
  PointMassMultirotor api;
  EXPECT_THAT(
      [&] {
        api.moveOnPath(c.path, c.velocity, 10, c.drivetrain, c.yaw, c.lookahead, c.adaptive);
      },
      ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)));
  EXPECT_THAT(api.commands(), IsEmpty());
}

// A valid path by itself, so a case that uses it is refused for one of its other arguments.
const std::vector<Vec3f> kLine = {Vec3f(10, 0, 0)};

// The order of checks shows in the small lookaheads: 0.05 m fails both the 0.1 m needed for the
// speed and the 0.5 m accuracy, and the speed is reported. The NaN point comes second in its path,
// so checking only the first point would miss it. Infinite points share the NaN message.
INSTANTIATE_TEST_SUITE_P(
    MoveOnPath, MoveOnPathArguments,
    ::testing::Values(
        ArgumentCase{"forward_only_with_rate", kLine, 1, DrivetrainKind::ForwardOnly,
                     YawTarget(true, 0), -1, 0,
                     "Yaw cannot be specified as rate if drivetrain is ForwardOnly"},
        ArgumentCase{"zero_lookahead", kLine, 1, DrivetrainKind::FreeDirection, kHoldHeading, 0, 0,
                     "lookahead distance cannot be 0"},
        // 0.02 * 5 = 0.1 <= 0.3, but the 0.5 m accuracy is larger.
        ArgumentCase{"below_accuracy", kLine, 5, DrivetrainKind::FreeDirection, kHoldHeading, 0.3f,
                     0,
                     "lookahead value 0.300000 is smaller than drone's distance accuracy "
                     "0.500000."},
        ArgumentCase{"too_small_for_velocity", kLine, 5, DrivetrainKind::FreeDirection,
                     kHoldHeading, 0.05f, 0,
                     "lookahead value 0.050000 is too small for velocity 5.000000. It must be "
                     "at least 0.100000"},
        ArgumentCase{"nan_velocity", kLine, kNaN, DrivetrainKind::FreeDirection, kHoldHeading, -1,
                     0, "moveOnPath: velocity must be a finite number, got nan"},
        ArgumentCase{"negative_velocity", kLine, -2, DrivetrainKind::FreeDirection, kHoldHeading,
                     -1, 0, "moveOnPath: velocity must not be negative, got -2.000000"},
        ArgumentCase{"infinite_lookahead", kLine, 1, DrivetrainKind::FreeDirection, kHoldHeading,
                     std::numeric_limits<float>::infinity(), 0,
                     "moveOnPath: lookahead must be a finite number, got inf"},
        ArgumentCase{"nan_adaptive", kLine, 1, DrivetrainKind::FreeDirection, kHoldHeading, -1,
                     kNaN, "moveOnPath: adaptive_lookahead must be a finite number, got nan"},
        ArgumentCase{"nan_path_point",
                     {Vec3f(1, 0, 0), Vec3f(2, kNaN, 0)},
                     1,
                     DrivetrainKind::FreeDirection,
                     kHoldHeading,
                     -1,
                     0,
                     "dest vector cannot have NaN: [2.000000, nan, 0.000000]"},
        ArgumentCase{"infinite_path_point",
                     {Vec3f(std::numeric_limits<float>::infinity(), 0, 0)},
                     1,
                     DrivetrainKind::FreeDirection,
                     kHoldHeading,
                     -1,
                     0,
                     "dest vector cannot have NaN: [inf, 0.000000, 0.000000]"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) {
      // GoogleTest builds the test's name from this, so names must be unique within the suite and
      // hold only letters, digits and underscores.
      return info.param.name;
    });

struct LookaheadCase {
  const char* name;
  float velocity;
  float lookahead;
  float adaptive;
  // Compared as the whole log line, not as a part of it.
  const char* logged;
};

class AutomaticLookahead : public ::testing::TestWithParam<LookaheadCase> {};

// A path of 0.7 m is shorter than every automatic lookahead here, so the follower logs its
// choice and ends before its first period with false.
TEST_P(AutomaticLookahead, IsChosenFromTheSpeedAndLogged) {
  const LookaheadCase& c = GetParam();
  PointMassMultirotor api;
  CapturingLogger log;
  EXPECT_FALSE(api.moveOnPath({Vec3f(0.7f, 0, 0)}, c.velocity, 10, DrivetrainKind::FreeDirection,
                              kHoldHeading, c.lookahead, c.adaptive));
  EXPECT_THAT(log.messages(), Contains(Pair(0, c.logged)));
  EXPECT_THAT(api.commands(), IsEmpty());
}

// The automatic lookahead is max(0.75 m, periods * 0.02 s * speed), with 30 periods when
// adaptation is positive and 40 otherwise. At 2 m/s that gives 1.2 m or 1.6 m; at 0.5 m/s, 30
// periods give 0.3 m and the floor of 0.75 m applies. Any negative lookahead or NaN selects it.
INSTANTIATE_TEST_SUITE_P(
    MoveOnPath, AutomaticLookahead,
    ::testing::Values(LookaheadCase{"slow_adaptive", 0.5f, -1, 1,
                                    "lookahead = 0.750000, adaptive_lookahead = 1.000000"},
                      LookaheadCase{"adaptive_uses_thirty_periods", 2, -1, 1,
                                    "lookahead = 1.200000, adaptive_lookahead = 1.000000"},
                      LookaheadCase{"fixed_uses_forty_periods", 2, -3, 0,
                                    "lookahead = 1.600000, adaptive_lookahead = 0.000000"},
                      LookaheadCase{"nan_means_automatic", 2, kNaN, -1,
                                    "lookahead = 1.600000, adaptive_lookahead = -1.000000"}),
    [](const ::testing::TestParamInfo<LookaheadCase>& info) {
      return info.param.name;
    });

TEST(MoveOnPath, CancelEndsTheFollowWithFalse) {
  PointMassMultirotor api;
  api.place(Vec3f(0, 0, -2));
  int count = 0;
  api.setCommandHook([&](const PointMassCommand&) {
    // Cancels from inside the 25th command, on the commanding thread. The follower has to notice
    // before it sends a 26th.
    if (++count == 25) {
      api.cancelLastTask();
    }
  });
  EXPECT_FALSE(api.moveOnPath({Vec3f(20, 0, -2)}, 2, 60, DrivetrainKind::FreeDirection,
                              kHoldHeading, -1, 0));
  EXPECT_EQ(api.commands().size(), 25u);
}

TEST(MoveOnPath, TimeoutEndsTheFollowWithFalse) {
  PointMassMultirotor api;
  api.place(Vec3f(0, 0, -2));
  EXPECT_FALSE(
      api.moveOnPath({Vec3f(20, 0, -2)}, 2, 1, DrivetrainKind::FreeDirection, kHoldHeading, -1, 0));
  EXPECT_EQ(api.commands().size(), 50u);  // 1 s of 0.02 s periods
}

TEST(MoveOnPath, SidewaysErrorGrowingWithoutEndAborts) {
  // 0.002 m/s * 0.02 s adds 0.04 mm per period, so after 100001 periods the error is about 4 m.
  // Added to the 0.75 m lookahead, that stays far below the 20 m path. The flight lasts about 2000
  // s, well within the timeout of 1e5 s.
  PointMassMultirotor api;
  api.place(Vec3f(0, 0, -2));
  // 2 mm/s sideways: the error grows every period and stays small enough that the widened
  // lookahead never reaches the end of the path.
  api.holdAtVelocity(Vec3f(0, 0.002f, 0));
  EXPECT_THAT(
      [&] {
        api.moveOnPath({Vec3f(20, 0, -2)}, 1, 1e5f, DrivetrainKind::FreeDirection, kHoldHeading, -1,
                       1);
      },
      ::testing::ThrowsMessage<std::runtime_error>(
          "lookahead error is continually increasing so we do not have safe control, aborting "
          "moveOnPath operation"));
  // Every period grows the error; the 100001st growth aborts.
  EXPECT_EQ(api.commands().size(), 100001u);
}

// ---- One-point moves ----

TEST(MoveToPosition, PointNearerThanTheLookaheadEndsAtOnceWithFalse) {
  PointMassMultirotor api;
  api.place(Vec3f(1, 1, -3));
  // The point is 0.5 m away and the automatic lookahead is 0.75 m, so the move ends before its
  // first period, although the vehicle is already near the goal.
  EXPECT_FALSE(api.moveToPosition(1.5f, 1, -3, 0.5f, 10, DrivetrainKind::FreeDirection,
                                  kHoldHeading, -1, 1));
  EXPECT_THAT(api.commands(), IsEmpty());
}

// The follower stops commanding within the distance tolerance of the carrot; a vehicle that
// stops dead there (0.25 m of coasting from 1 m/s) never carries its progress point to the end.
// Stopped within the tolerance of the end, it has arrived.
TEST(MoveToPosition, VehicleStoppingWithinTheToleranceOfTheEndArrives) {
  PointMassMultirotor api(2);
  api.place(Vec3f(0, 0, -2));
  EXPECT_TRUE(
      api.moveToPosition(6, 0, -2, 1, 60, DrivetrainKind::FreeDirection, kHoldHeading, -1, 0));
  const Vec3f stop = api.getKinematicsEstimated().position;
  // The lower bound proves that the vehicle really stopped short, so the true answer came from the
  // tolerance and not from reaching the end.
  EXPECT_GT(6 - stop.x(), 0.2f);
  EXPECT_LT(6 - stop.x(), 0.5f);
  EXPECT_LT(api.commands().size(), 500u) << "ended by the stop, not the 60 s timeout";
}

TEST(MoveToPosition, VehicleStallingBeyondTheToleranceOfTheEndHasNotArrived) {
  // Held 0.7 m short of the end, with the carrot (0.8 m ahead) already on it.
  PointMassMultirotor api(2);
  api.place(Vec3f(0, 0, -2));
  api.setCommandHook([&](const PointMassCommand& command) {
    if (command.position.x() >= 5.3f) {
      // From the next period on the vehicle stands still whatever it is told, while the follower
      // goes on sending commands.
      api.holdAtVelocity(Vec3f::Zero());
    }
  });
  EXPECT_FALSE(
      api.moveToPosition(6, 0, -2, 1, 60, DrivetrainKind::FreeDirection, kHoldHeading, -1, 0));
  EXPECT_GT(6 - api.getKinematicsEstimated().position.x(), 0.5f);
  EXPECT_LT(api.commands().size(), 500u) << "ended by the stall, not the 60 s timeout";
}

// A vehicle that stops dead whenever it is told to stop: level with the end of a climb or
// descent, the follower flies on to the end's height instead of stalling at the tolerance's edge,
// and the move answers true.
TEST(OnePointMoves, AClimbOrDescentEndsAtItsHeightWithoutCoasting) {
  struct Case {
    const char* name;
    Vec3f start;
    std::function<bool(PointMassMultirotor&)> move;
    Vec3f goal;
    // The distance allowed in all three axes together; the height is checked separately and more
    // tightly, so a slanting descent cannot hide a height error in its 0.5 m.
    float max_miss;  // m
  };
  const Case cases[] = {
      {"take-off", Vec3f(1, 1, 0),
       [](PointMassMultirotor& api) {
         return api.takeoff(30);
       },
       Vec3f(1, 1, -3), 0.05f},
      {"moveToZ up", Vec3f(2, 3, -1),
       [](PointMassMultirotor& api) {
         return api.moveToZ(-6, 0.5f, 60, kHoldHeading, -1, 1);
       },
       Vec3f(2, 3, -6), 0.05f},
      {"moveToZ down", Vec3f(2, 3, -6),
       [](PointMassMultirotor& api) {
         return api.moveToZ(-1, 0.5f, 60, kHoldHeading, -1, 1);
       },
       Vec3f(2, 3, -1), 0.05f},
      {"goHome straight down", Vec3f(0, 0, -2),
       [](PointMassMultirotor& api) {
         return api.goHome(60);
       },
       Vec3f::Zero(), 0.05f},
      // Level with home, the vehicle still stands short of it across the ground: within the
      // tolerance, not at the point.
      {"goHome slanting down", Vec3f(-3, 4, -2),
       [](PointMassMultirotor& api) {
         return api.goHome(60);
       },
       Vec3f::Zero(), 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At 50 m/s^2 a vehicle moving at 0.5 m/s stops within 0.5^2 / (2 * 50) = 2.5 mm, so coasting
    // cannot carry it over the last stretch.
    PointMassMultirotor api(50);
    api.place(c.start);
    EXPECT_TRUE(c.move(api));
    const Vec3f end = api.getKinematicsEstimated().position;
    EXPECT_LE((end - c.goal).norm(), c.max_miss) << end.transpose();
    EXPECT_NEAR(end.z(), c.goal.z(), 0.05f);
    EXPECT_LT(api.commands().size(), 2000u) << "ended by arriving, not the timeout";
  }
}

TEST(MoveToPosition, ReachesAFarPoint) {
  // With 0.5 m/s^2 the vehicle coasts 1 m from 1 m/s and runs past the goal, which is why the
  // nearest sample is checked and not the final position.
  PointMassMultirotor api(0.5f);
  api.place(Vec3f(0, 0, 0));
  EXPECT_TRUE(
      api.moveToPosition(3, -4, -6, 1, 60, DrivetrainKind::FreeDirection, kHoldHeading, -1, 1));
  EXPECT_LE(closestApproach(api.track(), Vec3f(3, -4, -6)), 0.5f);
}

TEST(MoveToZ, ClimbsStraightUpAtTheCurrentSpot) {
  PointMassMultirotor api(0.5f);
  api.place(Vec3f(2, 3, -1));
  EXPECT_TRUE(api.moveToZ(-8, 1, 60, kHoldHeading, -1, 1));
  for (const PointMassCommand& command : api.commands()) {
    EXPECT_NEAR(command.values.x(), 0, 1e-4);
    EXPECT_NEAR(command.values.y(), 0, 1e-4);
  }
  const BodyKinematics kinematics = api.getKinematicsEstimated();
  EXPECT_NEAR(kinematics.position.x(), 2, 1e-3);
  EXPECT_NEAR(kinematics.position.y(), 3, 1e-3);
  EXPECT_LE(closestApproach(api.track(), Vec3f(2, 3, -8)), 0.5f);
}

TEST(MoveToGPS, WithoutAHomePointReturnsFalseWithoutMoving) {
  PointMassMultirotor api;
  api.place(Vec3f(0, 0, -2));
  // A home point of NaNs counts as not set. Unlike a NaN target, it leads to the answer false and
  // not to an exception.
  api.setHomeGeoPoint(GeoPoint(kNaN, kNaN, kNaN));
  EXPECT_FALSE(api.moveToGPS(47.6415f, -122.14f, 130, 2, 30, DrivetrainKind::FreeDirection,
                             kHoldHeading, -1, 1));
  EXPECT_THAT(api.commands(), IsEmpty());
}

TEST(MoveToGPS, FliesToTheGeodeticPointInTheHomeFrame) {
  PointMassMultirotor api;
  const GeoPoint home(47.641468, -122.140165, 122);
  api.setHomeGeoPoint(home);
  const GeoPoint goal = nedToGeoPoint(Vec3f(12, -5, -8), home);
  // Near these coordinates neighbouring floats lie about 0.4 m apart in latitude and 0.6 m in
  // longitude, so narrowing can shift the goal by a few decimetres.
  const float lat = static_cast<float>(goal.latitude);
  const float lon = static_cast<float>(goal.longitude);
  // The target as the command sees it, after the arguments were narrowed to floats.
  const Vec3f target = geoPointToNed(GeoPoint(lat, lon, goal.altitude), home);
  // Confirms that the round trip still lands near the intended point before the flight is judged
  // against it.
  ASSERT_LT((target - Vec3f(12, -5, -8)).norm(), 1.0f);
  EXPECT_TRUE(api.moveToGPS(lat, lon, goal.altitude, 2, 60, DrivetrainKind::FreeDirection,
                            kHoldHeading, -1, 1));
  EXPECT_LE(closestApproach(api.track(), target), 0.5f);
}

TEST(OnePointMoves, RefuseNonFiniteCoordinates) {
  PointMassMultirotor api;
  // A plain string here means the whole message must match. Its prefix names the move that was
  // called, so each move has to check its own coordinates before the path follower sees them.
  EXPECT_THAT(
      [&] {
        api.moveToPosition(kNaN, 0, 0, 1, 10, DrivetrainKind::FreeDirection, kHoldHeading, -1, 0);
      },
      ::testing::ThrowsMessage<std::invalid_argument>("moveToPosition: x must be a finite number, "
                                                      "got nan"));
  EXPECT_THAT(
      [&] {
        api.moveToZ(std::numeric_limits<float>::infinity(), 1, 10, kHoldHeading, -1, 0);
      },
      ::testing::ThrowsMessage<std::invalid_argument>(
          "moveToZ: z must be a finite number, got inf"));
  EXPECT_THAT(
      [&] {
        api.moveToGPS(47, kNaN, 0, 1, 10, DrivetrainKind::FreeDirection, kHoldHeading, -1, 0);
      },
      ::testing::ThrowsMessage<std::invalid_argument>("moveToGPS: longitude must be a finite "
                                                      "number, got nan"));
  EXPECT_THAT(api.commands(), IsEmpty());
}

TEST(Hover, EndsAtOnceWithFalseAndSendsNothing) {
  PointMassMultirotor api;
  api.place(Vec3f(0, 0, -4));
  // The same answer as for a point nearer than the lookahead: false with no command sent, so it
  // does not by itself mean that something went wrong.
  EXPECT_FALSE(api.hover());
  EXPECT_THAT(api.commands(), IsEmpty());
}

// Both fly at 0.5 m/s; a vehicle that coasts 0.6 m on a stop passes the end of its path.
TEST(Takeoff, ClimbsByTheTakeoffHeightThroughThePathFollower) {
  PointMassMultirotor api(0.2f);
  api.place(Vec3f(1, 1, 0));
  EXPECT_TRUE(api.takeoff(30));
  // The take-off height of -3 m is added to a start at z = 0, and x and y stay where the vehicle
  // stood.
  EXPECT_LE(closestApproach(api.track(), Vec3f(1, 1, -3)), 0.5f);
}

TEST(GoHome, ReturnsToTheOrigin) {
  PointMassMultirotor api(0.2f);
  api.place(Vec3f(-3, 4, 0));
  EXPECT_TRUE(api.goHome(60));
  EXPECT_LE(closestApproach(api.track(), Vec3f::Zero()), 0.5f);
}

}  // namespace
}  // namespace qalt
