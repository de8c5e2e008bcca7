// The engine-physics car's vehicle API: its sensors, home point and the API-control switch that
// clears the stored controls.

#include "Source/Vehicles/Car/physx_car_api.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/physics/tests/probe_sensor.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using testing::ProbeSensorFactory;
using testing::sensorMap;

// Holds what a PhysXCarApi is built from. The api receives kinematics and environment as plain
// pointers, so a test declares its rig first and the rig is destroyed after the api.
struct CarApiRig {
  CarApiRig() {
    LocalEnvironment initial;
    initial.geo_point = GeoPoint(47.5, -122.25, 12);
    environment = std::make_unique<EnvironmentModel>(initial);
    settings.sensors = sensorMap({{"imu", SensorKind::Imu}, {"baro", SensorKind::Barometer}});
  }

  std::shared_ptr<ProbeSensorFactory> factory = std::make_shared<ProbeSensorFactory>();
  Kinematics kinematics{BodyKinematics()};
  std::unique_ptr<EnvironmentModel> environment;
  VehicleSettings settings;
};

// Throttle, manual gear and gear_immediate are set to values other than those expected after a
// clear, so a clear shows in each of them.
CarControls drivingControls() {
  CarControls controls;
  controls.throttle = 0.6f;
  controls.steering = -0.2f;
  controls.is_manual_gear = true;
  controls.manual_gear = 2;
  controls.gear_immediate = false;
  return controls;
}

TEST(PhysXCarApi, SensorsStepWithTheApiAndHomeComesFromTheEnvironment) {
  CarApiRig rig;
  PhysXCarApi api(rig.settings, rig.factory, &rig.kinematics, rig.environment.get());
  EXPECT_NEAR(api.getHomeGeoPoint().latitude, 47.5, 1e-9);
  EXPECT_NEAR(api.getHomeGeoPoint().altitude, 12, 1e-3);
  EXPECT_EQ(api.findSensorByName("imu", SensorKind::Imu)->getSensorName(), "imu");

  api.reset();
  // The api passes reset and update on to its sensors; "baro" comes before "imu" although the rig
  // lists them the other way round.
  api.update();
  // The map is walked in name order.
  EXPECT_THAT(*rig.factory->events,
              ElementsAre("baro reset", "imu reset", "baro update", "imu update"));

  // With no environment there is no home point, and its latitude reads as NaN.
  PhysXCarApi no_environment(VehicleSettings(), nullptr, nullptr, nullptr);
  EXPECT_TRUE(std::isnan(no_environment.getHomeGeoPoint().latitude));
}

TEST(PhysXCarApi, SwitchingApiControlClearsTheControlsAndKeepingItDoesNot) {
  CarApiRig rig;
  PhysXCarApi api(rig.settings, rig.factory, &rig.kinematics, rig.environment.get());
  EXPECT_FALSE(api.isApiControlEnabled());

  api.setCarControls(drivingControls());
  // API control is already off, so this call changes nothing and the stored gear 2 stays.
  api.enableApiControl(false);
  EXPECT_EQ(api.getCarControls().manual_gear, 2);

  api.enableApiControl(true);
  EXPECT_TRUE(api.isApiControlEnabled());
  CarControls cleared = api.getCarControls();
  EXPECT_EQ(cleared.throttle, 0);
  EXPECT_FALSE(cleared.is_manual_gear);
  EXPECT_TRUE(cleared.gear_immediate);

  api.setCarControls(drivingControls());
  api.enableApiControl(true);
  EXPECT_EQ(api.getCarControls().throttle, 0.6f);
  // Switching off is a change too, so it clears the throttle just as switching on did.
  api.enableApiControl(false);
  EXPECT_EQ(api.getCarControls().throttle, 0);
}

}  // namespace
}  // namespace qalt
