// The engine-physics car's vehicle API: its sensors, home point and the API-control switch that
// clears the stored controls, and its state read over RPC while the car stores it.

#include "Source/Vehicles/Car/physx_car_api.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/api/sim_api_registry.h"
#include "corelib/physics/tests/probe_sensor.h"
#include "corelib/rpc/car_rpc_lib_server.h"
#include "mprpc/client.h"

namespace qalt {
namespace {

using ::testing::ElementsAre;
using testing::ProbeSensorFactory;
using testing::sensorMap;

// Owns the kinematics and environment that the api receives as raw pointers, so a test declares
// the rig before the api and the api is destroyed first.
struct CarApiRig {
  CarApiRig() {
    // The car starts above and beside its NED origin, whose geo point this is.
    LocalEnvironment initial;
    // NED z points down, so -0.7 is 0.7 m above the origin: the environment reports altitude 12 +
    // 0.7 = 12.7 while the home stays at 12.
    initial.position = Vec3f(3, -2, -0.7f);
    initial.geo_point = GeoPoint(47.5, -122.25, 12);
    environment = std::make_unique<EnvironmentModel>(initial);
    settings.sensors = sensorMap({{"imu", SensorKind::Imu}, {"baro", SensorKind::Barometer}});
  }

  std::shared_ptr<ProbeSensorFactory> factory = std::make_shared<ProbeSensorFactory>();
  Kinematics kinematics{BodyKinematics()};
  std::unique_ptr<EnvironmentModel> environment;
  VehicleSettings settings;
};

// Throttle, is_manual_gear and gear_immediate differ here from the values expected after a clear,
// so a control left over shows.
CarControls drivingControls() {
  CarControls controls;
  controls.throttle = 0.6f;
  controls.steering = -0.2f;
  controls.is_manual_gear = true;
  controls.manual_gear = 2;
  controls.gear_immediate = false;
  return controls;
}

// The home is the NED origin's geo point, about which the environment places the car, not the
// start's.
TEST(PhysXCarApi, SensorsStepWithTheApiAndHomeIsTheGeoPointOfTheNedOrigin) {
  CarApiRig rig;
  PhysXCarApi api(rig.settings, rig.factory, &rig.kinematics, rig.environment.get());
  EXPECT_NEAR(api.getHomeGeoPoint().latitude, 47.5, 1e-9);
  EXPECT_NEAR(api.getHomeGeoPoint().longitude, -122.25, 1e-9);
  EXPECT_NEAR(api.getHomeGeoPoint().altitude, 12, 1e-3);
  EXPECT_NEAR(rig.environment->getState().geo_point.altitude, 12.7, 1e-3);
  EXPECT_EQ(api.findSensorByName("imu", SensorKind::Imu)->getSensorName(), "imu");

  // The match below is exact, so building the api must not have logged a reset or update of its
  // own.
  api.reset();
  api.update();
  // The map is walked in name order.
  EXPECT_THAT(*rig.factory->events,
              ElementsAre("baro reset", "imu reset", "baro update", "imu update"));

  // Without an environment the home latitude is NaN, which equals nothing, not even itself, so
  // only isnan can check it.
  PhysXCarApi no_environment(VehicleSettings(), nullptr, nullptr, nullptr);
  EXPECT_TRUE(std::isnan(no_environment.getHomeGeoPoint().latitude));
}

TEST(PhysXCarApi, SwitchingApiControlClearsTheControlsAndKeepingItDoesNot) {
  CarApiRig rig;
  PhysXCarApi api(rig.settings, rig.factory, &rig.kinematics, rig.environment.get());
  EXPECT_FALSE(api.isApiControlEnabled());

  api.setCarControls(drivingControls());
  // Control is already off, so this is no switch and gear 2 survives.
  api.enableApiControl(false);
  EXPECT_EQ(api.getCarControls().manual_gear, 2);

  // Off to on is a change, which clears the record.
  api.enableApiControl(true);
  EXPECT_TRUE(api.isApiControlEnabled());
  CarControls cleared = api.getCarControls();
  EXPECT_EQ(cleared.throttle, 0);
  EXPECT_FALSE(cleared.is_manual_gear);
  EXPECT_TRUE(cleared.gear_immediate);

  api.setCarControls(drivingControls());
  // Repeating the current value keeps throttle 0.6; the call after it, on to off, clears again.
  api.enableApiControl(true);
  EXPECT_EQ(api.getCarControls().throttle, 0.6f);
  api.enableApiControl(false);
  EXPECT_EQ(api.getCarControls().throttle, 0);
}

// Stored state k: every number k, the handbrake on for odd k, so a reply mixing two states shows.
CarState numberedState(int32_t k) {
  CarState state;
  state.speed = static_cast<float>(k);
  state.gear = k;
  state.rpm = static_cast<float>(k);
  state.maxrpm = static_cast<float>(k);
  // State 7 has the handbrake on and state 8 has it off, so neighbouring states differ in this
  // flag too.
  state.handbrake = k % 2 == 1;
  state.kinematics_estimated.position = Vec3f(static_cast<float>(k), 0, 0);
  state.timestamp = static_cast<TimePointNs>(k);
  return state;
}

// Indexes a msgpack map by key. The copied values are shallow and still point into the reply's
// memory, so the reply's handle must outlive the result. The argument must be a map, as its type
// is not checked, and a key that is not a string throws.
std::map<std::string, msgpack::object> entriesOf(const msgpack::object& map) {
  std::map<std::string, msgpack::object> entries;
  for (uint32_t i = 0; i < map.via.map.size; ++i) {
    entries[map.via.map.ptr[i].key.as<std::string>()] = map.via.map.ptr[i].val;
  }
  return entries;
}

TEST(PhysXCarApi, RpcReadersSeeOneWholeStoredStateWhileTheCarStoresNewOnes) {
  PhysXCarApi api(VehicleSettings(), nullptr, nullptr, nullptr);
  // Stored before the server starts, so even a reply that beats the car thread carries a numbered
  // state.
  api.storeCarState(numberedState(0));
  SimApiRegistry registry(nullptr);
  registry.insertVehicleApi("car", &api);
  CarRpcLibServer server(&registry, "", 0);
  server.start(false, 2);

  std::atomic<bool> reading{true};
  // Captures the api and the flag by reference, so it must be joined before either leaves scope.
  // Counting starts at 1 because state 0 is already stored.
  std::thread car([&] {
    for (int32_t k = 1; reading.load(); ++k) {
      api.storeCarState(numberedState(k));
    }
  });
  rpc::client client("127.0.0.1", server.port());
  for (int i = 0; i < 300; ++i) {
    msgpack::object_handle reply = client.call("getCarState", std::string("car"));
    std::map<std::string, msgpack::object> state = entriesOf(reply.get());
    // The test can't know which state a call will meet, so the gear names it and the other fields
    // must agree: gear 41 needs speed 41 and the handbrake on.
    const int32_t k = state.at("gear").as<int32_t>();
    SCOPED_TRACE("reply " + std::to_string(i) + " of state " + std::to_string(k));
    // Both sides come from the same int converted to float, so exact equality holds even for a k
    // that float must round.
    EXPECT_EQ(state.at("speed").as<float>(), static_cast<float>(k));
    EXPECT_EQ(state.at("rpm").as<float>(), static_cast<float>(k));
    EXPECT_EQ(state.at("maxrpm").as<float>(), static_cast<float>(k));
    EXPECT_EQ(state.at("handbrake").as<bool>(), k % 2 == 1);
    EXPECT_EQ(state.at("timestamp").as<uint64_t>(), static_cast<uint64_t>(k));
    std::map<std::string, msgpack::object> kinematics = entriesOf(state.at("kinematics_estimated"));
    EXPECT_EQ(entriesOf(kinematics.at("position")).at("x_val").as<float>(), static_cast<float>(k));
  }
  // The flag has to drop before the join, or the car's loop would never end and the join would
  // wait forever.
  reading = false;
  car.join();
  server.stop();
}

}  // namespace
}  // namespace qalt
