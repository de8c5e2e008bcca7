// Sensor readings by sensor name and kind through the vehicle API.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/control/vehicle_api_base.h"
#include "corelib/physics/sensor_factory.h"
#include "corelib/sensors/sensor_builder.h"
#include "corelib/sensors/tests/sensor_test_support.h"

namespace qalt {
namespace {

using ::testing::ThrowsMessage;

// A sensor of a kind whose reading is set by the test; its time stamp tells sensors apart.
template <typename KindBase, typename Record>
class StubSensor : public KindBase {
 public:
  // Publishes from the constructor body, once the kind's base is built, so a getter finds a
  // stamped reading even though the test never updates the sensor.
  StubSensor(std::string name, TimePointNs stamp) : KindBase(std::move(name)) { publish(stamp); }
  // Starts from a fresh record each time, so nothing but the stamp differs from the record's
  // defaults. Public so that a test can publish again later, from another thread too.
  void publish(TimePointNs stamp) {
    Record record;
    record.time_stamp = stamp;
    // The base is a template parameter, so its members are not found by an unqualified name:
    // without `this->` the call would not compile.
    this->setOutput(record);
  }

 protected:
  void doReset() override {}
};

using StubImu = StubSensor<ImuBase, ImuData>;
using StubBarometer = StubSensor<BarometerBase, BarometerData>;
using StubGps = StubSensor<GpsBase, GpsData>;
using StubMagnetometer = StubSensor<MagnetometerBase, MagnetometerData>;
using StubDistance = StubSensor<DistanceSensorBase, DistanceSensorData>;

// Apart from the template because it also fills a point cloud, and publishes through
// `publishOutput` instead of `setOutput`.
class StubLidar : public LidarBase {
 public:
  StubLidar(std::string name, TimePointNs stamp) : LidarBase(std::move(name)) {
    LidarData sample;
    sample.time_stamp = stamp;
    sample.point_cloud = {1, 2, 3};
    publishOutput(sample);
  }

 protected:
  void doReset() override {}
};

// A vehicle that carries a sensor set, or none (`has_sensors` false keeps the base refusal).
class SensorVehicle : public VehicleApiBase {
 public:
  explicit SensorVehicle(bool has_sensors = true) : has_sensors_(has_sensors) {}

  void enableApiControl(bool /*is_enabled*/) override {}
  bool isApiControlEnabled() const override { return false; }
  bool armDisarm(bool /*arm*/) override { return false; }
  GeoPoint getHomeGeoPoint() const override { return GeoPoint(); }
  // Both branches are lvalues of the same const type, so the caller gets a reference to the member
  // and not to a temporary. With `has_sensors_` false the base call throws, and every getter that
  // comes through here fails with that exception.
  const SensorSet& getSensors() const override {
    return has_sensors_ ? sensors : VehicleApiBase::getSensors();
  }

  // `storage` owns the sensor and the set gets the bare pointer, so the returned reference stays
  // good while the vehicle lives, even when the vector grows. The caller must pass the kind that
  // matches `Sensor`. The order of calls matters: it decides which sensor is the first of its
  // kind.
  template <typename Sensor>
  Sensor& add(SensorKind kind, const std::string& name, TimePointNs stamp) {
    auto sensor = std::make_shared<Sensor>(name, stamp);
    storage.push_back(sensor);
    sensors.insert(sensor.get(), kind);
    return *sensor;
  }

  // Public so that tests can fill both through the real set-up function, or compare a found
  // pointer with the stored one.
  SensorSet sensors;
  SensorStorage storage;

 protected:
  void doReset() override {}

 private:
  bool has_sensors_;
};

// The barometer goes in first and shares its name with an IMU, so a lookup that took the first
// sensor of any kind, or matched the name alone, would give stamp 7 where 1 is expected.
TEST(SensorLookup, EmptyNameReadsTheFirstSensorOfTheKind) {
  SensorVehicle vehicle;
  vehicle.add<StubBarometer>(SensorKind::Barometer, "imu_first", 7);
  vehicle.add<StubImu>(SensorKind::Imu, "imu_first", 1);
  vehicle.add<StubImu>(SensorKind::Imu, "imu_second", 2);
  EXPECT_EQ(vehicle.getImuData("").time_stamp, 1u);
  EXPECT_EQ(vehicle.getImuData("imu_second").time_stamp, 2u);
  EXPECT_EQ(vehicle.getImuData("imu_first").time_stamp, 1u);
  // The same name under another kind is another sensor.
  EXPECT_EQ(vehicle.getBarometerData("imu_first").time_stamp, 7u);
}

// Duplicate names are accepted, and the order of insertion settles the tie: stamp 10 is read, and
// 20 cannot be reached by name.
TEST(SensorLookup, FirstOfTwoWithTheSameNameWins) {
  SensorVehicle vehicle;
  vehicle.add<StubGps>(SensorKind::Gps, "gps", 10);
  vehicle.add<StubGps>(SensorKind::Gps, "gps", 20);
  EXPECT_EQ(vehicle.getGpsData("gps").time_stamp, 10u);
  // Compares addresses, so it proves which of the two was found. A miss here is a null pointer,
  // where the data getters throw.
  EXPECT_EQ(vehicle.findSensorByName("gps", SensorKind::Gps), vehicle.storage[0].get());
  EXPECT_EQ(vehicle.findSensorByName("gps", SensorKind::Imu), nullptr);
}

TEST(SensorLookup, DistanceAndLidarReadByNameAsCopies) {
  SensorVehicle vehicle;
  vehicle.add<StubDistance>(SensorKind::Distance, "down", 3);
  vehicle.add<StubDistance>(SensorKind::Distance, "front", 4);
  vehicle.add<StubLidar>(SensorKind::Lidar, "roof", 5);
  EXPECT_EQ(vehicle.getDistanceSensorData("").time_stamp, 3u);
  EXPECT_EQ(vehicle.getDistanceSensorData("front").time_stamp, 4u);
  const LidarData sample = vehicle.getLidarData("roof");
  EXPECT_EQ(sample.time_stamp, 5u);
  EXPECT_EQ(sample.point_cloud, (std::vector<float>{1, 2, 3}));
}

// One getter and its refusal: `read` calls it through the const base interface, `message` is the
// whole expected text, and `name` becomes the test's suffix.
struct MissCase {
  const char* name;
  std::function<void(const VehicleApiBase&, const std::string&)> read;
  const char* message;
};

class SensorMiss : public ::testing::TestWithParam<MissCase> {};

// Four kinds have a sensor under another name, while Distance and Lidar have none at all. Both
// sorts of miss must give the same form of message.
TEST_P(SensorMiss, NamesTheSensorThatIsNotThere) {
  SensorVehicle vehicle;
  vehicle.add<StubImu>(SensorKind::Imu, "Imu", 1);
  vehicle.add<StubBarometer>(SensorKind::Barometer, "Barometer", 1);
  vehicle.add<StubGps>(SensorKind::Gps, "Gps", 1);
  vehicle.add<StubMagnetometer>(SensorKind::Magnetometer, "Magnetometer", 1);
  EXPECT_THAT(
      [&] {
        // The matcher runs the callable itself to catch what it throws, hence the call wrapped in
        // a lambda.
        GetParam().read(vehicle, "front");
      },
      ThrowsMessage<VehicleApiBase::VehicleControllerException>(GetParam().message));
}

// The refusal comes from `getSensors`, before any name is compared, so the text is the same for
// each kind and for the empty name as well.
TEST_P(SensorMiss, VehicleWithoutSensorsRefusesEveryName) {
  SensorVehicle vehicle(false);
  for (const std::string name : {"", "front"}) {
    EXPECT_THAT(
        [&] {
          GetParam().read(vehicle, name);
        },
        ThrowsMessage<VehicleApiBase::VehicleCommandNotImplementedException>(
            "getSensors API is not supported for this vehicle"));
  }
}

// Each case runs through both tests above. The names must be unique and made of letters, digits or
// underscores, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SensorMiss,
    ::testing::Values(MissCase{"Barometer",
                               [](const VehicleApiBase& v, const std::string& n) {
                                 v.getBarometerData(n);
                               },
                               "No barometer with name front exist on vehicle"},
                      MissCase{"Imu",
                               [](const VehicleApiBase& v, const std::string& n) {
                                 v.getImuData(n);
                               },
                               "No IMU with name front exist on vehicle"},
                      MissCase{"Gps",
                               [](const VehicleApiBase& v, const std::string& n) {
                                 v.getGpsData(n);
                               },
                               "No gps with name front exist on vehicle"},
                      MissCase{"Magnetometer",
                               [](const VehicleApiBase& v, const std::string& n) {
                                 v.getMagnetometerData(n);
                               },
                               "No magnetometer with name front exist on vehicle"},
                      MissCase{"Distance",
                               [](const VehicleApiBase& v, const std::string& n) {
                                 v.getDistanceSensorData(n);
                               },
                               "No distance sensor with name front exist on vehicle"},
                      MissCase{"Lidar",
                               [](const VehicleApiBase& v, const std::string& n) {
                                 v.getLidarData(n);
                               },
                               "No lidar with name front exist on vehicle"}),
    [](const ::testing::TestParamInfo<MissCase>& info) {
      return info.param.name;
    });

// An empty name means the first of the kind, so with no magnetometer there is nothing to fall back
// on, although an IMU is present. The two spaces in the expected text are where the empty name is
// put in.
TEST(SensorLookup, KindWithoutSensorsMissesEvenForEmptyName) {
  SensorVehicle vehicle;
  vehicle.add<StubImu>(SensorKind::Imu, "Imu", 1);
  EXPECT_THAT(
      [&] {
        vehicle.getMagnetometerData("");
      },
      ThrowsMessage<VehicleApiBase::VehicleControllerException>(
          "No magnetometer with name  exist on vehicle"));
}

TEST(SensorLookup, ReadsBuiltSensorsStepping) {
  // Declared before the vehicle so that it is destroyed after it: the set-up below is given the
  // addresses of its kinematics and environment.
  testing::GroundTruth truth;
  SensorVehicle vehicle;
  SensorSettingsMap map;
  map["Imu"] = testing::sensorRecord(SensorKind::Imu, "Imu");
  map["Barometer"] = testing::sensorRecord(SensorKind::Barometer, "Barometer");
  setUpVehicleSensors(SensorBuilder(), map, vehicle.sensors, vehicle.storage, &truth.kinematics,
                      &truth.environment);
  vehicle.sensors.reset();
  // The clock moves before the sensors update, so the last update runs at the clock's final time.
  // The other way round, the IMU's stamp would be one step behind the `nowNanos()` it is compared
  // with.
  for (int i = 0; i < 50; ++i) {
    truth.clock->step();
    vehicle.sensors.update();
  }
  const ImuData imu = vehicle.getImuData("Imu");
  EXPECT_EQ(imu.time_stamp, truth.clock->nowNanos());
  EXPECT_NEAR(imu.linear_acceleration.z(), -9.8, 0.5);  // standing still: gravity reads upward
  EXPECT_GT(vehicle.getBarometerData("").pressure, 90000);
}

// The getters hand out copies taken under the sensor's lock, so a reader never holds a
// reference into a record the physics thread rewrites.
TEST(SensorLookup, ReadingsAreWholeCopiesWhileTheSensorPublishes) {
  SensorVehicle vehicle;
  StubGps& gps = vehicle.add<StubGps>(SensorKind::Gps, "gps", 1);
  std::atomic<bool> stop{false};
  std::thread physics([&] {
    // Starts at 2 because the constructor published 1, so the stamps only ever rise.
    for (TimePointNs n = 2; !stop.load(); ++n) {
      gps.publish(n);
    }
  });
  TimePointNs last = 0;
  for (int i = 0; i < 2000; ++i) {
    const GpsData reading = vehicle.getGpsData("gps");
    // Equal stamps are allowed, since the reader may come twice between two publications. A
    // smaller one would mean an older record was handed out after a newer one.
    ASSERT_GE(reading.time_stamp, last);
    last = reading.time_stamp;
  }
  // The flag must be raised before the join, or the loop would never end. The thread uses `stop`
  // and `gps` by reference, so it has to finish before they go out of scope.
  stop = true;
  physics.join();
}

}  // namespace
}  // namespace qalt
