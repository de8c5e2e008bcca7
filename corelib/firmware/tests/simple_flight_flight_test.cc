// One simulated quadrotor flown end to end through the flight commands: the physics world with
// the fast engine steps the generic quad, its default sensors and the simple-flight firmware on
// its own thread, ten times faster than real time on a steppable clock, while the test thread
// plays the RPC worker that calls the commands.
//
// The flight is deterministic but for thread timing; the tolerances below leave room for that
// and no more.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/firmware/tests/simulated_quad.h"

namespace qalt {
namespace {

using flight_testing::FlightWorld;
using flight_testing::simNowSec;
using flight_testing::SimulatedQuad;
using flight_testing::TrackSample;
using flight_testing::waitSimSeconds;
using ::testing::Contains;
using ::testing::Not;

constexpr char kHoverLine[] = "API call was not received, entering hover mode for safety";

std::vector<std::string> drain(SimpleFlightVehicleApi& api) {
  std::vector<std::string> lines;
  api.drainStatusMessages(lines);
  return lines;
}

// The first sample at least `after_sec` into the track.
const TrackSample& sampleAfter(const std::vector<TrackSample>& track, double after_sec) {
  for (const TrackSample& sample : track) {
    if (sample.time_sec - track.front().time_sec >= after_sec) {
      return sample;
    }
  }
  return track.back();
}

class SimpleFlightFlight : public ::testing::Test {
 protected:
  // About 3x real time; the command threads follow the clock, so a loaded machine slows the
  // flight down instead of starving a command into the hover fallback.
  FlightWorld world_{1, std::chrono::milliseconds(1)};
  SimulatedQuad& quad_ = world_.vehicle(0);
  SimpleFlightVehicleApi& api_ = quad_.api();
};

TEST_F(SimpleFlightFlight, TakesOffFliesNorthHoversIsCancelledLandsAndTakesOffAgain) {
  std::optional<flight_testing::FollowScope> follow(std::in_place);
  waitSimSeconds(0.5);  // settles on the ground

  // 1. API control and arming; the firmware starts armed, so arming confirms it, as a first
  // arming (a newcomer would read "already armed" as a fault).
  api_.enableApiControl(true);
  ASSERT_TRUE(api_.isApiControlEnabled());
  ASSERT_TRUE(api_.armDisarm(true));
  EXPECT_THAT(drain(api_), Contains("Vehicle is armed"));
  EXPECT_EQ(api_.getLandedState(), LandedState::Landed);
  const Vec3f start = quad_.position();
  EXPECT_NEAR(start.z(), 0, 1e-3);

  // 2. Take-off: a climb of the firmware's 2 m on the path follower at 0.5 m/s. Within the
  // 0.5 m distance tolerance of the end the follower keeps climbing towards the end's height
  // instead of stopping at the tolerance's edge; the vehicle passes the end, the climb reports
  // true, and the firmware's hover holds it there, without a word: the command ended, so no
  // API call was lost.
  EXPECT_TRUE(api_.takeoff(20));
  waitSimSeconds(1.0);
  const Vec3f hover_height = quad_.position();
  EXPECT_EQ(api_.getLandedState(), LandedState::Flying);
  EXPECT_NEAR(hover_height.z(), -2.0f, 0.1f);
  EXPECT_NEAR(hover_height.x(), start.x(), 0.01);
  EXPECT_NEAR(hover_height.y(), start.y(), 0.01);
  EXPECT_THAT(drain(api_), Not(Contains(kHoverLine)));

  // 3. Ten metres north at 2 m/s at the take-off altitude.
  quad_.startTrack();
  const double move_start = simNowSec();
  const bool move_result =
      api_.moveToPosition(hover_height.x() + 10, hover_height.y(), hover_height.z(), 2, 30,
                          DrivetrainKind::FreeDirection, YawTarget(), -1, 1);
  const double move_time = simNowSec() - move_start;
  std::vector<TrackSample> track = quad_.stopTrack();
  ASSERT_FALSE(track.empty());
  EXPECT_TRUE(move_result);
  // 10 m at 2 m/s, plus the acceleration from rest (about 6 s; half or double the forward
  // velocity gain moves it by 0.4 s or more).
  EXPECT_GT(move_time, 5.8);
  EXPECT_LT(move_time, 6.2);
  float cross_track = 0;
  float altitude_error = 0;
  for (const TrackSample& sample : track) {
    cross_track = std::max(cross_track, std::abs(sample.position.y() - hover_height.y()));
    altitude_error = std::max(altitude_error, std::abs(sample.position.z() - hover_height.z()));
  }
  // Straight north: nothing pushes the vehicle sideways. The height is flown in velocity mode
  // (no altitude hold), so tilting and braking let it drift by 0.133 m; half or double the
  // vertical velocity gain gives 0.12 or 0.157 m.
  EXPECT_LT(cross_track, 0.02f);
  EXPECT_GT(altitude_error, 0.125f);
  EXPECT_LT(altitude_error, 0.145f);
  const Vec3f arrived = quad_.position();
  EXPECT_NEAR(arrived.x(), hover_height.x() + 10, 0.15);
  RecordProperty("move_time_sec", std::to_string(move_time));
  RecordProperty("cross_track_m", std::to_string(cross_track));
  RecordProperty("altitude_error_m", std::to_string(altitude_error));

  // The follower sends no stop at the end, so the firmware's hover fallback takes over 60 ms
  // later at the position it then has, overshoots (the vehicle still flies at about 1.5 m/s)
  // and settles back onto it; the command ended, so that is no lost call either.
  quad_.startTrack();
  waitSimSeconds(8.0);
  track = quad_.stopTrack();
  ASSERT_FALSE(track.empty());
  EXPECT_THAT(drain(api_), Not(Contains(kHoverLine)));
  const Vec3f hover_point = sampleAfter(track, 0.07).position;
  float overshoot = 0;
  float settled_error = 0;
  for (const TrackSample& sample : track) {
    overshoot = std::max(overshoot, (sample.position - hover_point).norm());
    if (sample.time_sec - track.front().time_sec >= 6.0) {
      settled_error = std::max(settled_error, (sample.position - hover_point).norm());
    }
  }
  // About 0.67 m; half or double the forward velocity gain gives 1.25 or 0.25 m.
  EXPECT_GT(overshoot, 0.55f);
  EXPECT_LT(overshoot, 0.8f);
  EXPECT_LT(settled_error, 0.1f);
  EXPECT_LT(api_.getVelocity().norm(), 0.1f);
  RecordProperty("hover_overshoot_m", std::to_string(overshoot));

  // 4. A second thread's land cancels a running moveByVelocity, which returns false.
  bool velocity_result = true;
  double velocity_end = 0;
  std::thread mover([&] {
    flight_testing::FollowScope follow;
    velocity_result = api_.moveByVelocity(1, 0, 0, 10, DrivetrainKind::FreeDirection, YawTarget());
    velocity_end = simNowSec();
  });
  const double wait_start = simNowSec();
  while (api_.getVelocity().x() < 0.5 && simNowSec() - wait_start < 5) {
    std::this_thread::yield();
  }
  EXPECT_GT(api_.getVelocity().x(), 0.5) << "moveByVelocity never got going";

  // 5. The landing.
  quad_.startTrack();
  const double land_start = simNowSec();
  const bool land_result = api_.land(60);
  const double land_time = simNowSec() - land_start;
  track = quad_.stopTrack();
  mover.join();
  EXPECT_FALSE(velocity_result);
  EXPECT_LT(velocity_end - land_start, 0.1) << "the cancel took effect late";

  EXPECT_TRUE(land_result);
  const Vec3f landed = quad_.position();
  EXPECT_NEAR(landed.z(), 0, 0.01);
  // 2 m at 0.2 m/s, then the settling checks.
  EXPECT_GT(land_time, 10.0);
  EXPECT_LT(land_time, 11.0);
  const TrackSample& high = sampleAfter(track, 2.0);
  const TrackSample& low = sampleAfter(track, 8.0);
  const double descent_speed =
      (low.position.z() - high.position.z()) / (low.time_sec - high.time_sec);
  EXPECT_NEAR(descent_speed, 0.2, 0.02);
  RecordProperty("land_time_sec", std::to_string(land_time));

  // 6. On the ground the firmware idles the motors at the throttle of an API arm instead of
  // holding the vertical velocity loop's floor (0.3), so the landing detector reports Landed
  // and the hover fallback never spins the motors up again.
  waitSimSeconds(0.5);
  EXPECT_EQ(api_.getLandedState(), LandedState::Landed);
  {
    // The step holds the lock: a follower waiting for it would hold the step up.
    follow.reset();
    std::lock_guard<std::mutex> between_steps(world_.world().getMutex());
    for (unsigned int i = 0; i < 4; ++i) {
      EXPECT_NEAR(api_.getActuation(i), api_.getParams().rc_min_throttle, 1e-3) << "motor " << i;
    }
  }
  follow.emplace();
  EXPECT_THAT(drain(api_), Not(Contains(kHoverLine)));
  ASSERT_TRUE(api_.armDisarm(false));
  EXPECT_THAT(drain(api_), Not(Contains("Vehicle cannot be disarmed because it is not in Active, "
                                        "Armed or BeingArmed state")));

  // 7. Armed again, a second take-off climbs as the first did.
  ASSERT_TRUE(api_.armDisarm(true));
  EXPECT_TRUE(api_.takeoff(20));
  waitSimSeconds(1.0);
  EXPECT_EQ(api_.getLandedState(), LandedState::Flying);
  EXPECT_NEAR(quad_.position().z(), landed.z() - 2.0f, 0.1f);
}

// A reset of the world stops the command in flight before the firmware restarts, which drops API
// control and puts the vehicle back where it started.
TEST_F(SimpleFlightFlight, AWorldResetStopsTheRunningCommandAndRestartsTheFirmware) {
  waitSimSeconds(0.5);
  api_.enableApiControl(true);
  ASSERT_TRUE(api_.armDisarm(true));
  bool velocity_result = true;
  std::thread mover([&] {
    flight_testing::FollowScope follow;
    velocity_result = api_.moveByVelocity(0, 0, -1, 30, DrivetrainKind::FreeDirection, YawTarget());
  });
  while (quad_.position().z() > -1) {
    std::this_thread::yield();
  }
  world_.world().reset();
  mover.join();
  EXPECT_FALSE(velocity_result);
  EXPECT_FALSE(api_.isApiControlEnabled());
  EXPECT_EQ(api_.getLandedState(), LandedState::Landed);
  waitSimSeconds(0.5);
  EXPECT_NEAR(quad_.position().z(), 0, 0.01);
}

}  // namespace
}  // namespace qalt
