/*
 * Checks that a builder turns settings records into the right core sensor models and that a reset
 * makes those models replay their readings. The first tests pass records through SensorBuilder,
 * one at a time or as a settings map, and inspect the class, name and number of what comes out.
 * The parameterised test drives a built sensor through GroundTruth, which must be attached before
 * it is stepped because attaching initializes and resets the sensor. A ReplayCase supplies the
 * kind, the readings to compare and how many early steps to leave out.
 */
#include "corelib/sensors/sensor_builder.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/physics/sensor_set.h"
#include "corelib/sensors/barometer_sensor.h"
#include "corelib/sensors/gps_sensor.h"
#include "corelib/sensors/imu_sensor.h"
#include "corelib/sensors/magnetometer_sensor.h"
#include "corelib/sensors/tests/sensor_test_support.h"

namespace qalt {
namespace {

using testing::GroundTruth;
using testing::sensorRecord;
using ::testing::ThrowsMessage;

TEST(SensorBuilder, BuildsTheFourCoreKindsByTheirRecords) {
  const SensorBuilder builder;
  const auto baro = builder.buildSensor(*sensorRecord(SensorKind::Barometer, "b"));
  const auto imu = builder.buildSensor(*sensorRecord(SensorKind::Imu, "i"));
  const auto gps = builder.buildSensor(*sensorRecord(SensorKind::Gps, "g"));
  const auto mag = builder.buildSensor(*sensorRecord(SensorKind::Magnetometer, "m"));
  // The builder returns a base pointer, so the dynamic cast is what proves the concrete class. The
  // unchecked static casts further down rely on this pairing of kind and class.
  EXPECT_NE(dynamic_cast<BarometerSensor*>(baro.get()), nullptr);
  EXPECT_NE(dynamic_cast<ImuSensor*>(imu.get()), nullptr);
  EXPECT_NE(dynamic_cast<GpsSensor*>(gps.get()), nullptr);
  EXPECT_NE(dynamic_cast<MagnetometerSensor*>(mag.get()), nullptr);
  EXPECT_EQ(gps->getSensorName(), "g");
  EXPECT_EQ(gps->getName(), "");  // the stepped-object name stays empty
  // The record's parameters reach the model.
  const auto slow =
      builder.buildSensor(*sensorRecord(SensorKind::Gps, "g", R"({"UpdateFrequency": 5})"));
  EXPECT_FLOAT_EQ(static_cast<GpsSensor&>(*slow).getSpec().update_frequency, 5);
}

// The core builder throws for kinds that trace rays instead of returning null, so a caller with a
// mixed set of records has to handle these two kinds elsewhere.
TEST(SensorBuilder, LeavesTracedKindsToTheEngineSide) {
  const SensorBuilder builder;
  for (SensorKind kind : {SensorKind::Distance, SensorKind::Lidar}) {
    EXPECT_THAT(
        [&] {
          builder.buildSensor(*sensorRecord(kind, "traced"));
        },
        ThrowsMessage<std::invalid_argument>("Unexpected sensor type"));
  }
}

TEST(SensorBuilder, MakesTheBuiltInMultirotorSensors) {
  SensorSettingsMap defaults;
  createDefaultSensorSettings("Multirotor", defaults);
  // A second IMU record with its enabled flag false. The storage count of 4 and the IMU count of 1
  // below hold only if createSensorsFromSettings skips it.
  defaults["disabled"] = createSensorSettings(static_cast<int>(SensorKind::Imu), "disabled", false);
  const SensorBuilder builder;
  SensorSet set;
  SensorStorage storage;
  builder.createSensorsFromSettings(defaults, set, storage);
  EXPECT_EQ(storage.size(), 4u);
  for (SensorKind kind :
       {SensorKind::Barometer, SensorKind::Imu, SensorKind::Gps, SensorKind::Magnetometer}) {
    EXPECT_EQ(set.countOfKind(kind), 1u);
  }
  EXPECT_EQ(set.getByKind(SensorKind::Imu, 0)->getSensorName(), "imu");
}

// Every core model, built with its default parameters: after a reset the same ground truth gives
// the same readings again.
struct ReplayCase {
  const char* name;
  SensorKind kind;
  // Steps after the reset before its first sample: until then the output stays the last one.
  size_t first_sample;
  // Flattens one model's output into floats, so that a single test body can compare all four kinds
  // with plain vector equality.
  std::function<std::vector<float>(const SimSensor&)> values;
};

class SensorReset : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(SensorReset, ReplaysTheSameNoiseForTheSameGroundTruth) {
  const ReplayCase& c = GetParam();
  GroundTruth truth(GeoPoint(47.641468, -122.140165, 122));
  BodyKinematics state;
  state.angular_velocity = Vec3f(0.1f, 0, 0);
  // The motion is set before attach, so the reset inside attach already sees the state that both
  // runs use.
  truth.kinematics.setState(state);
  auto sensor = SensorBuilder().buildSensor(*sensorRecord(c.kind, c.name));
  truth.attach(*sensor);
  auto run = [&] {
    std::vector<std::vector<float>> readings;
    for (int i = 0; i < 1500; ++i) {  // 4.5 s: the GPS has readings too
      truth.step(*sensor);
      readings.push_back(c.values(*sensor));
    }
    return readings;
  };
  const auto first = run();
  // The sensor alone is reset. The clock runs on, so the second run covers 4.5 s to 9 s of
  // simulated time, and equal readings also mean that they depend on the time since the reset and
  // not on absolute time.
  sensor->reset();
  const auto second = run();
  // Exact float equality is intended: replayed noise must match bit for bit, not just closely.
  // Index i is taken (i + 1) * 3 ms after the reset, so the GPS entry, which starts at 333, is
  // compared from 1.002 s on, while the IMU entry starts at 0 and is compared over its whole run.
  EXPECT_EQ(std::vector<std::vector<float>>(second.begin() + c.first_sample, second.end()),
            std::vector<std::vector<float>>(first.begin() + c.first_sample, first.end()));
  // The readings do move, so the comparison means something.
  EXPECT_NE(first[1000], first[1499]);
}

INSTANTIATE_TEST_SUITE_P(
    Models, SensorReset,
    ::testing::Values(ReplayCase{"barometer", SensorKind::Barometer, 6,
                                 [](const SimSensor& s) {
                                   const auto out =
                                       static_cast<const BarometerSensor&>(s).getOutput();
                                   return std::vector<float>{out.altitude, out.pressure};
                                 }},
                      ReplayCase{"imu", SensorKind::Imu, 0,
                                 [](const SimSensor& s) {
                                   const auto out = static_cast<const ImuSensor&>(s).getOutput();
                                   return std::vector<float>{
                                       out.angular_velocity.x(),    out.angular_velocity.y(),
                                       out.angular_velocity.z(),    out.linear_acceleration.x(),
                                       out.linear_acceleration.y(), out.linear_acceleration.z()};
                                 }},
                      ReplayCase{"gps", SensorKind::Gps, 333,
                                 [](const SimSensor& s) {
                                   const auto out = static_cast<const GpsSensor&>(s).getOutput();
                                   // The fix type is cast to float to fit the common vector. The
                                   // accuracy figures and the fix are what is compared here, not
                                   // the position.
                                   return std::vector<float>{out.gnss.eph, out.gnss.epv,
                                                             static_cast<float>(out.gnss.fix_type)};
                                 }},
                      ReplayCase{"magnetometer", SensorKind::Magnetometer, 6,
                                 [](const SimSensor& s) {
                                   const auto out =
                                       static_cast<const MagnetometerSensor&>(s).getOutput();
                                   return std::vector<float>{out.magnetic_field_body.x(),
                                                             out.magnetic_field_body.y(),
                                                             out.magnetic_field_body.z()};
                                 }}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these suffixes and needs them
      // to be unique, so a new case needs such a name. The same string also becomes the sensor's
      // name.
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace qalt
