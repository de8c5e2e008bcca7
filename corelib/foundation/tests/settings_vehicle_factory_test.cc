/*
 * Checks that makeMultirotorVehicleConfig and makeCarVehicleConfig choose a maker by vehicle type
 * and pass it the right arguments. An entry is parsed into a vehicle record, the factory calls one
 * of the makers supplied by the test, and the stub product that comes back shows which maker ran
 * and what it received. The stubs keep plain pointers to the record, so the record has to outlive
 * the product. A type the factory does not handle and a maker left unset must end in exceptions of
 * two unrelated kinds.
 */
#include <memory>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/settings/vehicle_config_factory.h"
#include "corelib/foundation/tests/settings_test_support.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Stand-ins for the products of the layers above, recording what the factories hand them.
struct TestSensorBuilder {};

// The simple-flight maker sets vehicle and leaves connection null, and a connector maker does the
// reverse, so the fields show which path was taken. Neither kind of maker touches
// initialized_with, so a value there means the factory itself called initialize.
struct TestAirframe {
  std::string made_by;
  const VehicleSettings* vehicle = nullptr;               // the record, for the built-in kind
  std::unique_ptr<MavLinkConnectionSettings> connection;  // a copy, for the connector kinds
  std::shared_ptr<TestSensorBuilder> builder;
  const VehicleSettings* initialized_with = nullptr;

  void initialize(const VehicleSettings& record) { initialized_with = &record; }
};

struct TestKinematics {};
struct TestEnvironment {};
struct TestCarApi {
  std::string made_by;
  const VehicleSettings* vehicle = nullptr;
  const TestKinematics* kinematics = nullptr;
  TestEnvironment* environment = nullptr;
};

using AirframeMakers = MultirotorAirframeMakers<TestAirframe, TestSensorBuilder>;
using CarMakers =
    CarVehicleApiMakers<TestCarApi, TestSensorBuilder, TestKinematics, TestEnvironment>;

// One body serves the three connector kinds, told apart by the name stamped on the product. The
// name is captured by value because the maker runs after the argument passed here is gone.
AirframeMakers::ConnectorMaker connectorMaker(const std::string& name) {
  return [name](const MavLinkConnectionSettings& connection,
                const std::shared_ptr<TestSensorBuilder>& builder) {
    auto airframe = std::make_unique<TestAirframe>();
    airframe->made_by = name;
    airframe->connection = std::make_unique<MavLinkConnectionSettings>(connection);
    airframe->builder = builder;
    return airframe;
  };
}

AirframeMakers allAirframeMakers() {
  AirframeMakers makers;
  makers.simple_flight = [](const VehicleSettings& vehicle,
                            const std::shared_ptr<TestSensorBuilder>& builder) {
    auto airframe = std::make_unique<TestAirframe>();
    airframe->made_by = "simple_flight";
    airframe->vehicle = &vehicle;
    airframe->builder = builder;
    return airframe;
  };
  makers.px4 = connectorMaker("px4");
  makers.arducopter_solo = connectorMaker("arducopter_solo");
  makers.arducopter = connectorMaker("arducopter");
  return makers;
}

// The mode is Multirotor even for the car entries below, so the car factory is tested on records
// that were not made for the Car mode. The name Vehicle1 is what the refusal messages quote.
std::unique_ptr<VehicleSettings> vehicleFromEntry(const std::string& entry) {
  return createVehicleSettings("Multirotor", testing_support::parseSettings(entry), "Vehicle1", {},
                               CameraSettings());
}

TEST(MakeMultirotorVehicleConfig, ChoosesTheAirframeByTypeAndInitialisesIt) {
  auto builder = std::make_shared<TestSensorBuilder>();
  AirframeMakers makers = allAirframeMakers();
  struct Case {
    const char* entry;
    const char* made_by;
  };
  // An entry without a type falls to simple_flight. The lower-case "arducopter" shows that the
  // type need not be capitalised as in the other entries.
  for (const Case& c :
       {Case{R"({"VehicleType": "SimpleFlight"})", "simple_flight"}, Case{"{}", "simple_flight"},
        Case{R"({"VehicleType": "PX4Multirotor", "UdpPort": 14600})", "px4"},
        Case{R"({"VehicleType": "ArduCopterSolo", "UdpPort": 14600})", "arducopter_solo"},
        Case{R"({"VehicleType": "arducopter", "UdpPort": 14600})", "arducopter"}}) {
    auto vehicle = vehicleFromEntry(c.entry);
    auto airframe = makeMultirotorVehicleConfig(makers, *vehicle, builder);
    EXPECT_EQ(airframe->made_by, c.made_by) << c.entry;
    EXPECT_EQ(airframe->initialized_with, vehicle.get()) << c.entry;
    EXPECT_EQ(airframe->builder, builder) << c.entry;
    // The port 14600 differs from the 14560 that a PX4 vehicle gets by default, so a match means
    // the configured value reached the maker.
    if (airframe->connection) {
      EXPECT_EQ(airframe->connection->udp_port, 14600) << c.entry;
      EXPECT_NE(airframe->connection.get(), &getMavLinkConnectionSettings(*vehicle));
    } else {
      EXPECT_EQ(airframe->vehicle, vehicle.get()) << c.entry;
    }
  }
}

TEST(MakeMultirotorVehicleConfig, RefusesTypesNoMultirotorKnowsByVehicleName) {
  // Making the record must succeed even for a car type in the Multirotor mode, as this line stands
  // outside the expected throw; the refusal belongs to the factory.
  auto vehicle = vehicleFromEntry(R"({"VehicleType": "PhysXCar"})");
  EXPECT_THAT(
      [&] {
        makeMultirotorVehicleConfig(allAirframeMakers(), *vehicle, {});
      },
      ThrowsMessage<std::runtime_error>(
          "Cannot create vehicle config because vehicle name 'Vehicle1' is not "
          "recognized"));
}

TEST(MakeMultirotorVehicleConfig, AMissingMakerIsAProgramError) {
  AirframeMakers makers = allAirframeMakers();
  // The type is still a known one, but there is nothing to call for it. std::logic_error does not
  // derive from std::runtime_error, so this case cannot pass as the refusal of an unknown type.
  makers.px4 = nullptr;
  auto vehicle = vehicleFromEntry(R"({"VehicleType": "PX4Multirotor"})");
  EXPECT_THAT(
      [&] {
        makeMultirotorVehicleConfig(makers, *vehicle, {});
      },
      ThrowsMessage<std::logic_error>(HasSubstr("\"px4multirotor\"")));
}

TEST(MakeCarVehicleConfig, ChoosesTheCarApiByTypeAndHandsOverTheGroundTruth) {
  CarMakers makers;
  makers.builtin_car = [](const VehicleSettings& vehicle, const std::shared_ptr<TestSensorBuilder>&,
                          const TestKinematics* kinematics, TestEnvironment* environment) {
    auto api = std::make_unique<TestCarApi>();
    api->made_by = "builtin";
    api->vehicle = &vehicle;
    api->kinematics = kinematics;
    api->environment = environment;
    return api;
  };
  // Takes the derived MavLinkVehicleSettings, so the factory has to hand over a record of that
  // class. The two ground-truth pointers are ignored here, which is why the rover is checked by
  // made_by alone.
  makers.ardu_rover = [](const MavLinkVehicleSettings& vehicle,
                         const std::shared_ptr<TestSensorBuilder>&, const TestKinematics*,
                         TestEnvironment*) {
    auto api = std::make_unique<TestCarApi>();
    api->made_by = "ardu_rover";
    api->vehicle = &vehicle;
    return api;
  };
  TestKinematics kinematics;
  TestEnvironment environment;
  auto builder = std::make_shared<TestSensorBuilder>();

  // The entry without a type gives the built-in car here, while the multirotor factory turns the
  // same entry into simple_flight: each factory has its own default for a missing type.
  for (const char* entry : {R"({"VehicleType": "PhysXCar"})", "{}"}) {
    auto vehicle = vehicleFromEntry(entry);
    auto api = makeCarVehicleConfig(makers, *vehicle, builder, &kinematics, &environment);
    EXPECT_EQ(api->made_by, "builtin") << entry;
    EXPECT_EQ(api->vehicle, vehicle.get());
    EXPECT_EQ(api->kinematics, &kinematics);
    EXPECT_EQ(api->environment, &environment);
  }
  auto rover = vehicleFromEntry(R"({"VehicleType": "ArduRover"})");
  EXPECT_EQ(makeCarVehicleConfig(makers, *rover, builder, &kinematics, &environment)->made_by,
            "ardu_rover");

  auto drone = vehicleFromEntry(R"({"VehicleType": "SimpleFlight"})");
  EXPECT_THAT(
      [&] {
        makeCarVehicleConfig(makers, *drone, builder, &kinematics, &environment);
      },
      ThrowsMessage<std::runtime_error>(HasSubstr("vehicle name 'Vehicle1'")));
}

}  // namespace
}  // namespace qalt
