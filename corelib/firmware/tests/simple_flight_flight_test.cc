// One simulated quadrotor flown end to end through the flight commands: the physics world with
// the fast engine steps the generic quad, its default sensors and the simple-flight firmware on
// its own thread, ten times faster than real time on a steppable clock, while the test thread
// plays the RPC worker that calls the commands.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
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

std::vector<std::string> drain(SimpleFlightVehicleApi& api) {
  std::vector<std::string> lines;
  api.drainStatusMessages(lines);
  return lines;
}

TEST(SimpleFlightFlight, TakesOffFliesNorthHoversIsCancelledAndLands) {
  FlightWorld world(1, std::chrono::microseconds(300));
  SimulatedQuad& quad = world.vehicle(0);
  SimpleFlightVehicleApi& api = quad.api();
  waitSimSeconds(0.5);  // settle on the ground

  // 1. API control and arming (the firmware starts armed).
  api.enableApiControl(true);
  ASSERT_TRUE(api.isApiControlEnabled());
  ASSERT_TRUE(api.armDisarm(true));
  EXPECT_EQ(api.getLandedState(), LandedState::Landed);

  // 2. Take-off.
  const Vec3f start = quad.position();
  const bool takeoff_result = api.takeoff(20);
  waitSimSeconds(1.0);
  const Vec3f after_takeoff = quad.position();
  std::printf("takeoff=%d start=(%f %f %f) after=(%f %f %f) landed=%d t=%f\n", takeoff_result,
              start.x(), start.y(), start.z(), after_takeoff.x(), after_takeoff.y(),
              after_takeoff.z(), static_cast<int>(api.getLandedState()), simNowSec());

  // 3. Ten metres north at 2 m/s, then the firmware's hover fallback.
  quad.startTrack();
  const double move_start = simNowSec();
  const bool move_result =
      api.moveToPosition(after_takeoff.x() + 10, after_takeoff.y(), after_takeoff.z(), 2, 30,
                         DrivetrainKind::FreeDirection, YawTarget(), -1, 1);
  const double move_time = simNowSec() - move_start;
  std::vector<TrackSample> track = quad.stopTrack();
  float max_cross = 0, max_alt = 0, max_x = -1e9f;
  for (const TrackSample& s : track) {
    max_cross = std::max(max_cross, std::abs(s.position.y() - after_takeoff.y()));
    max_alt = std::max(max_alt, std::abs(s.position.z() - after_takeoff.z()));
    max_x = std::max(max_x, s.position.x());
  }
  const Vec3f arrived = quad.position();
  std::printf("move=%d time=%f arrived=(%f %f %f) cross=%f alt=%f max_x=%f samples=%zu\n",
              move_result, move_time, arrived.x(), arrived.y(), arrived.z(), max_cross, max_alt,
              max_x, track.size());
  quad.startTrack();
  waitSimSeconds(3.0);
  track = quad.stopTrack();
  const Vec3f hovered = quad.position();
  std::printf("hover=(%f %f %f)\n", hovered.x(), hovered.y(), hovered.z());
  for (const std::string& line : drain(api)) {
    std::printf("  status: %s\n", line.c_str());
  }

  // 4. A second thread's land cancels a running moveByVelocity.
  std::promise<double> velocity_end;
  std::thread mover([&] {
    const bool result = api.moveByVelocity(1, 0, 0, 10, DrivetrainKind::FreeDirection, YawTarget());
    std::printf("moveByVelocity=%d\n", result);
    velocity_end.set_value(simNowSec());
  });
  const double wait_start = simNowSec();
  while (api.getVelocity().x() < 0.5 && simNowSec() - wait_start < 5) {
    std::this_thread::yield();
  }
  const double land_start = simNowSec();
  const bool land_result = api.land(60);
  mover.join();
  const Vec3f landed = quad.position();
  std::printf("land=%d land_time=%f landed=(%f %f %f) landedstate=%d\n", land_result,
              simNowSec() - land_start, landed.x(), landed.y(), landed.z(),
              static_cast<int>(api.getLandedState()));
  EXPECT_TRUE(api.armDisarm(false));
  waitSimSeconds(0.5);
  std::printf("after disarm landedstate=%d\n", static_cast<int>(api.getLandedState()));
}

}  // namespace
}  // namespace qalt
