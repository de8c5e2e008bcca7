/*
 * Checks the airframe set-ups against thrust, torque and inertia worked out here from plain
 * geometry. Each airframe takes a set-up function; initialize applies it and builds the sensors,
 * replacing what an earlier call left. The frame table feeds one parameterised test, and the tests
 * after it cover the choice by model name, repeated set-ups, refused rotor placements and sensor
 * building.
 */
#include "corelib/physics/multirotor_airframe.h"

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/physics/multirotor_frames.h"
#include "corelib/physics/rotor_placement.h"
#include "corelib/physics/tests/multirotor_test_support.h"
#include "corelib/physics/tests/probe_sensor.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// A rotor's expected place: x and y as multiples of its arm length, and its turning direction.
struct ExpectedRotor {
  float x_per_arm;
  float y_per_arm;
  int direction;
};

// One row of expected values; lengths are in metres, masses in kilograms. The arms and rotors
// share an index, and mass is the whole vehicle with its motors, so motor_mass is contained in it
// once per rotor.
struct FrameCase {
  std::string name;
  std::function<void(MultirotorAirframe&)> setup;
  std::vector<float> arms;
  float rotor_z;
  float mass;
  float motor_mass;
  Vec3f box;
  float thrust_coefficient;
  float power_coefficient;
  float max_rpm;
  float linear_drag;
  std::vector<ExpectedRotor> rotors;
};

constexpr float kS45 = 0.70710678f;
// Diagonally opposite rotors sit next to each other in the list and turn the same way: rotors 0
// and 1 both have -1, rotors 2 and 3 both have 1. The signs add up to zero, so equal speeds give
// no net yaw torque.
const std::vector<ExpectedRotor> kQuadX = {
    {kS45, kS45, -1}, {-kS45, -kS45, -1}, {kS45, -kS45, 1}, {-kS45, kS45, 1}};

// Rows give rotor places per unit of arm, so a frame with one arm length repeats it for every
// rotor. Blacksheep is the uneven one: its front rotors 0 and 2 have 0.22 m arms, its rear rotors
// 1 and 3 have 0.255 m. Rotor 0 therefore stands at x = 0.22 cos 55 = 0.126 and y = 0.22 sin 55 =
// 0.180.
std::vector<FrameCase> frameCases() {
  const Vec3f small_box(0.18f, 0.11f, 0.04f);
  const Vec3f flamewheel_box(0.16f, 0.1f, 0.14f);
  const float c55 = std::cos(55 * M_PI / 180), s55 = std::sin(55 * M_PI / 180);
  return {
      {"GenericQuad", setupFrameGenericQuad, std::vector<float>(4, 0.2275f), 0.025f, 1.0f, 0.055f,
       small_box, 0.109919f, 0.040164f, 6396.667f, 0.325f, kQuadX},
      {"Blacksheep",
       setupFrameBlacksheep,
       {0.22f, 0.255f, 0.22f, 0.255f},
       0.025f,
       2.0f,
       0.052f,
       Vec3f(0.2f, 0.12f, 0.04f),
       0.11f,
       0.047f,
       9500,
       0.325f,
       // angles -55, 125, 55, -125: (cos a, -sin a)
       {{c55, s55, -1}, {-c55, -s55, -1}, {c55, -s55, 1}, {-c55, s55, 1}}},
      {"Flamewheel", setupFrameFlamewheel, std::vector<float>(4, 0.225f), 0.15f, 1.635f, 0.052f,
       flamewheel_box, 0.11f, 0.047f, 9500, 1.3f, kQuadX},
      {"FlamewheelFLA", setupFrameFlamewheelFLA, std::vector<float>(4, 0.225f), 0.15f, 2.25f, 0.1f,
       flamewheel_box, 0.2f, 0.1f, 9324, 1.3f, kQuadX},
      {"Hexacopter",
       setupFrameHexacopter,
       std::vector<float>(6, 0.2275f),
       0.025f,
       1.0f,
       0.055f,
       small_box,
       0.109919f,
       0.040164f,
       6396.667f,
       0.325f,
       {{0, 1, 1},
        {0, -1, -1},
        {0.8660254f, -0.5f, 1},
        {-0.8660254f, 0.5f, -1},
        {0.8660254f, 0.5f, -1},
        {-0.8660254f, -0.5f, 1}}},
      {"Octocopter",
       setupFrameOctocopter,
       std::vector<float>(8, 0.2275f),
       0.025f,
       1.0f,
       0.055f,
       small_box,
       0.109919f,
       0.040164f,
       6396.667f,
       0.325f,
       {{0.9238795f, 0.3826834f, 1},
        {-0.9238795f, -0.3826834f, 1},
        {0.3826834f, 0.9238795f, -1},
        {-0.9238795f, 0.3826834f, -1},
        {0.9238795f, -0.3826834f, -1},
        {-0.3826834f, -0.9238795f, -1},
        {0.3826834f, -0.9238795f, 1},
        {-0.3826834f, 0.9238795f, 1}}},
      {"Solo", setupFrameSolo, std::vector<float>(4, 0.22987f), 0.0762f, 0.8f, 0.055f,
       Vec3f(0.2413f, 0.1143f, 0.0762f), 0.109919f, 0.040164f, 6396.667f, 0.325f, kQuadX},
  };
}

class AirframeFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(AirframeFrames, MatchRotorPlacementThrustAndInertia) {
  const FrameCase& c = GetParam();
  testing::TestAirframe airframe(c.setup);
  airframe.initialize(VehicleSettings());

  ASSERT_EQ(airframe.rotor_count, c.rotors.size());
  ASSERT_EQ(airframe.rotor_poses.size(), c.rotors.size());
  for (size_t i = 0; i < c.rotors.size(); ++i) {
    const RotorPose& pose = airframe.rotor_poses[i];
    EXPECT_NEAR(pose.position.x(), c.rotors[i].x_per_arm * c.arms[i], 1e-5) << "rotor " << i;
    EXPECT_NEAR(pose.position.y(), c.rotors[i].y_per_arm * c.arms[i], 1e-5) << "rotor " << i;
    EXPECT_NEAR(pose.position.z(), c.rotor_z, 1e-6) << "rotor " << i;
    EXPECT_EQ(pose.normal, Vec3f(0, 0, -1));
    EXPECT_EQ(pose.direction, c.rotors[i].direction) << "rotor " << i;
  }

  // Maximum thrust D^4 n^2 rho C_T with n in revolutions per second.
  const double n = c.max_rpm / 60.0;
  // For the generic quad n is 106.6 per second, which gives 4.18 N, while FlamewheelFLA reaches
  // about 16.2 N, so the tolerances below are relative.
  const double max_thrust = std::pow(0.2286, 4) * n * n * 1.225 * c.thrust_coefficient;
  const double max_torque = std::pow(0.2286, 5) * n * n * 1.225 * c.power_coefficient / (2 * M_PI);
  EXPECT_NEAR(airframe.rotor_params.max_thrust, max_thrust, 2e-6 * max_thrust);
  EXPECT_NEAR(airframe.rotor_params.max_torque, max_torque, 2e-6 * max_torque);

  // Solid box of the mass less the motors, plus point motors at the rotors.
  EXPECT_FLOAT_EQ(airframe.mass, c.mass);
  // A generic quad leaves 1 - 4 * 0.055 = 0.78 kg for the box, while the octocopter's eight motors
  // leave only 0.56 kg.
  const double box_mass = c.mass - c.rotors.size() * c.motor_mass;
  double ixx = (c.box.y() * c.box.y() + c.box.z() * c.box.z()) * box_mass / 12;
  double iyy = (c.box.x() * c.box.x() + c.box.z() * c.box.z()) * box_mass / 12;
  double izz = (c.box.x() * c.box.x() + c.box.y() * c.box.y()) * box_mass / 12;
  for (size_t i = 0; i < c.rotors.size(); ++i) {
    const double x = c.rotors[i].x_per_arm * c.arms[i], y = c.rotors[i].y_per_arm * c.arms[i];
    const double z = c.rotor_z;
    // Each motor adds its mass times the squared distance from the axis, so rotor_z counts towards
    // x and y but not towards z.
    ixx += (y * y + z * z) * c.motor_mass;
    iyy += (x * x + z * z) * c.motor_mass;
    izz += (x * x + y * y) * c.motor_mass;
  }
  EXPECT_NEAR(airframe.inertia(0, 0), ixx, 1e-6);
  EXPECT_NEAR(airframe.inertia(1, 1), iyy, 1e-6);
  EXPECT_NEAR(airframe.inertia(2, 2), izz, 1e-6);
  // The tensor holds no products of inertia, so these are exact zeros, even for Blacksheep with
  // its unequal front and rear arms.
  EXPECT_EQ(airframe.inertia(0, 1), 0);
  EXPECT_EQ(airframe.inertia(1, 2), 0);
  EXPECT_EQ(airframe.inertia(0, 2), 0);

  EXPECT_EQ(airframe.body_box, c.box);
  EXPECT_FLOAT_EQ(airframe.linear_drag_coefficient, c.linear_drag);
  EXPECT_FLOAT_EQ(airframe.angular_drag_coefficient, 0.325f);
  EXPECT_FLOAT_EQ(airframe.restitution, 0.55f);
  EXPECT_FLOAT_EQ(airframe.friction, 0.5f);
}

INSTANTIATE_TEST_SUITE_P(Frames, AirframeFrames, ::testing::ValuesIn(frameCases()),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs each name to be unique, so a new row's name must keep to that.
                           return info.param.name;
                         });

TEST(GenericQuad, MatchesItsWorkedNumbers) {
  testing::TestAirframe airframe;
  airframe.initialize(VehicleSettings());
  EXPECT_NEAR(airframe.rotor_poses[0].position.x(), 0.16087f, 1e-5f);
  EXPECT_NEAR(airframe.rotor_poses[0].position.y(), 0.16087f, 1e-5f);
  const double ixx =
      (0.11 * 0.11 + 0.04 * 0.04) * 0.78 / 12 + 4 * 0.055 * (0.16087 * 0.16087 + 0.025 * 0.025);
  EXPECT_NEAR(airframe.inertia(0, 0), ixx, 1e-6);
  EXPECT_NEAR(airframe.rotor_params.max_thrust, 4.179446f, 1e-5f);
}

// Exact includes the case: lower-case flamewheel gets the generic frame's 1.0 kg, not 1.635 kg,
// and a name that matches no frame falls back without an error.
TEST(FrameForModel, ChoosesByExactModelName) {
  struct Case {
    std::string model;
    uint32_t rotors;
    float mass;
  };
  for (const Case& c :
       {Case{"Blacksheep", 4, 2.0f}, Case{"Flamewheel", 4, 1.635f}, Case{"FlamewheelFLA", 4, 2.25f},
        Case{"Hexacopter", 6, 1.0f}, Case{"Octocopter", 8, 1.0f}, Case{"Generic", 4, 1.0f},
        Case{"flamewheel", 4, 1.0f}, Case{"", 4, 1.0f}}) {
    testing::TestAirframe airframe([&](MultirotorAirframe& frame) {
      setupFrameForModel(frame, c.model);
    });
    airframe.initialize(VehicleSettings());
    EXPECT_EQ(airframe.rotor_count, c.rotors) << c.model;
    EXPECT_FLOAT_EQ(airframe.mass, c.mass) << c.model;
  }
  // The Flamewheel has 9500 rpm rotors of about 9.23 N.
  testing::TestAirframe flamewheel(setupFrameFlamewheel);
  flamewheel.initialize(VehicleSettings());
  EXPECT_NEAR(flamewheel.rotor_params.max_thrust, 9.23f, 5e-3f);
}

TEST(FrameSetUp, RepeatedSetUpsDoNotCompound) {
  testing::TestAirframe airframe(setupFrameFlamewheel);
  airframe.initialize(VehicleSettings());
  airframe.initialize(VehicleSettings());
  // The Flamewheel's 1.3 is four times the generic frame's 0.325; a set-up that multiplied the
  // stored value would show 5.2 after the second run.
  EXPECT_FLOAT_EQ(airframe.linear_drag_coefficient, 1.3f);
  EXPECT_EQ(airframe.rotor_poses.size(), 4u);
  setupFrameGenericQuad(airframe);
  EXPECT_FLOAT_EQ(airframe.rotor_params.max_rpm, 6396.667f);
}

TEST(RotorPlacement, RejectsAnotherRotorCount) {
  std::vector<RotorPose> poses(3);
  // Eight lengths are enough for each layout, so only the rotor count can cause the first three
  // refusals.
  const std::vector<float> arms(8, 0.2f);
  EXPECT_THAT(
      [&] {
        placeRotorsQuadX(6, arms, 0, poses);
      },
      ThrowsMessage<std::invalid_argument>(
          "Rotor count other than 4 is not supported by this method!"));
  EXPECT_THAT(
      [&] {
        placeRotorsHexa(4, arms, 0, poses);
      },
      ThrowsMessage<std::invalid_argument>(
          "Rotor count other than 6 is not supported by this method!"));
  EXPECT_THAT(
      [&] {
        placeRotorsOcta(4, arms, 0, poses);
      },
      ThrowsMessage<std::invalid_argument>(
          "Rotor count other than 8 is not supported by this method!"));
  // The vector began with three poses, so a refused call leaves no stale ones behind.
  EXPECT_TRUE(poses.empty());
  EXPECT_THAT(
      [&] {
        placeRotorsQuadX(4, {0.2f}, 0, poses);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("needs 4 arm lengths, got 1")));
}

TEST(AirframeInitialize, ReplacesThePreviousSensors) {
  auto factory = std::make_shared<testing::ProbeSensorFactory>();
  testing::TestAirframe airframe(setupFrameGenericQuad, factory);
  VehicleSettings vehicle;
  vehicle.sensors = testing::sensorMap({{"imu", SensorKind::Imu}, {"baro", SensorKind::Barometer}});
  airframe.initialize(vehicle);
  ASSERT_EQ(airframe.sensor_storage.size(), 2u);
  // A weak pointer does not keep the sensor alive, so it expires once the airframe has dropped its
  // own references.
  const std::weak_ptr<SimSensor> first_imu = airframe.sensor_storage[1];

  vehicle.sensors = testing::sensorMap({{"imu2", SensorKind::Imu}});
  airframe.initialize(vehicle);
  EXPECT_TRUE(first_imu.expired());
  EXPECT_EQ(airframe.sensor_storage.size(), 1u);
  // The lookup by kind must be cleared along with the storage, or it would still list the old
  // barometer.
  EXPECT_EQ(airframe.sensors.countOfKind(SensorKind::Barometer), 0u);
  ASSERT_EQ(airframe.sensors.countOfKind(SensorKind::Imu), 1u);
  EXPECT_EQ(airframe.sensors.getByKind(SensorKind::Imu, 0)->getSensorName(), "imu2");
}

TEST(AirframeInitialize, PropagatesBuilderErrors) {
  auto factory = std::make_shared<testing::ProbeSensorFactory>();
  testing::TestAirframe airframe(setupFrameGenericQuad, factory);
  VehicleSettings vehicle;
  // The factory refuses to build a lidar, and its error must reach the caller of initialize
  // unchanged: the matcher compares the whole message.
  vehicle.sensors = testing::sensorMap({{"lidar", SensorKind::Lidar}});
  EXPECT_THAT(
      [&] {
        airframe.initialize(vehicle);
      },
      ThrowsMessage<std::invalid_argument>("Unexpected sensor type"));
}

}  // namespace
}  // namespace qalt
