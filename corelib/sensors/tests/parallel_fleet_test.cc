// A world of many drones steps them on several threads; what each drone does must not depend on
// how many.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/multirotor_frames.h"
#include "corelib/physics/tests/multirotor_test_support.h"
#include "corelib/sensors/barometer_base.h"
#include "corelib/sensors/imu_base.h"
#include "corelib/sensors/sensor_builder.h"

namespace qalt {
namespace {

constexpr int kDrones = 64;
constexpr int kSteps = 400;

// Every value a drone's step leaves, as raw bytes: its kinematics and its IMU and barometer
// readings, noise included.
std::vector<unsigned char> droneRecord(testing::MultirotorRig& rig) {
  std::vector<unsigned char> bytes;
  auto add = [&bytes](const void* data, size_t size) {
    const auto* begin = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), begin, begin + size);
  };
  const BodyKinematics state = rig.kinematics.getState();
  // Field by field: the struct has padding.
  add(state.position.data(), sizeof(float) * 3);
  add(state.orientation.coeffs().data(), sizeof(float) * 4);
  add(state.linear_velocity.data(), sizeof(float) * 3);
  add(state.angular_velocity.data(), sizeof(float) * 3);
  add(state.linear_acceleration.data(), sizeof(float) * 3);
  add(state.angular_acceleration.data(), sizeof(float) * 3);
  const SensorSet& sensors = rig.airframe->sensors;
  const auto* imu = dynamic_cast<const ImuBase*>(sensors.getByKind(SensorKind::Imu, 0));
  const auto* barometer =
      dynamic_cast<const BarometerBase*>(sensors.getByKind(SensorKind::Barometer, 0));
  EXPECT_NE(imu, nullptr);
  EXPECT_NE(barometer, nullptr);
  if (imu != nullptr) {
    const ImuData reading = imu->getOutput();
    add(&reading.angular_velocity, sizeof reading.angular_velocity);
    add(&reading.linear_acceleration, sizeof reading.linear_acceleration);
  }
  if (barometer != nullptr) {
    const BarometerData reading = barometer->getOutput();
    add(&reading.altitude, sizeof reading.altitude);
    add(&reading.pressure, sizeof reading.pressure);
  }
  return bytes;
}

// A member that steps alone and does nothing; after the drones it keeps their bodies from
// stepping right after them, so the world steps all members first and then all bodies.
class IdleMember : public SteppedObject {
 protected:
  void doReset() override {}
};

// The records of every drone after every step of one run of the fleet on `threads` threads;
// `bodies_apart` steps the bodies in a run of their own after the members'.
std::vector<std::vector<unsigned char>> flyFleet(unsigned threads, bool bodies_apart = false) {
  IdleMember idle;  // outlives the fleet's world
  getGlobalClock(std::make_shared<SteppableClock>(0.003));
  VehicleSettings vehicle("Drone1", "simpleflight");
  createDefaultSensorSettings("Multirotor", vehicle.sensors);
  testing::MultirotorFleet fleet(
      kDrones,
      [] {
        return std::make_unique<testing::TestAirframe>(setupFrameGenericQuad,
                                                       std::make_shared<SensorBuilder>());
      },
      vehicle);
  for (int i = 0; i < kDrones; ++i) {
    // Each its own climb or fall and turn, so a value taken from the wrong drone shows.
    auto& api = fleet.rigs[i]->api;
    const float base = 0.55f + 0.002f * static_cast<float>(i);
    api.set({base + 0.003f * static_cast<float>(i % 7), base, base, base});
  }
  std::vector<SteppedObject*> members;
  for (auto& rig : fleet.rigs) members.push_back(&rig->stepper);
  if (bodies_apart)
    members.push_back(&idle);
  fleet.world = std::make_unique<PhysicsWorld>(std::make_unique<FastPhysicsEngine>(), members,
                                               3000000, false, false);
  fleet.world->setStepThreads(threads);
  std::vector<std::vector<unsigned char>> records;
  for (int step = 0; step < kSteps; ++step) {
    fleet.step();
    for (auto& rig : fleet.rigs) records.push_back(droneRecord(*rig));
  }
  return records;
}

TEST(ParallelFleetTest, ManyDronesGiveTheSameBitsOnOneThreadAndOnMany) {
  const auto alone = flyFleet(1);
  for (unsigned threads : {1u, 3u, 8u}) {
    const auto shared = flyFleet(threads);
    ASSERT_EQ(shared.size(), alone.size());
    for (size_t i = 0; i < alone.size(); ++i) {
      ASSERT_EQ(shared[i], alone[i]) << threads << " threads: drone " << i % kDrones
                                     << " differs after step " << i / kDrones + 1;
    }
  }
  // The drones did move, apart.
  EXPECT_NE(alone[alone.size() - 1], alone[alone.size() - 2]);
}

// Each drone's body stepped right after its member, or all bodies after all members: the same.
TEST(ParallelFleetTest, BodiesSteppedWithTheirMembersGiveTheSameBitsAsBodiesSteppedApart) {
  for (unsigned threads : {1u, 8u}) {
    const auto apart = flyFleet(threads, true);
    const auto together = flyFleet(threads);
    ASSERT_EQ(together.size(), apart.size());
    for (size_t i = 0; i < apart.size(); ++i) {
      ASSERT_EQ(together[i], apart[i]) << threads << " threads: drone " << i % kDrones
                                       << " differs after step " << i / kDrones + 1;
    }
  }
}

}  // namespace
}  // namespace qalt
