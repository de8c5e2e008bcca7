/*
 * Checks how the JSON entry of a sensor becomes a typed spec. Each test wraps an inline entry in a
 * sensor record and passes it to the reader for that kind, first with an empty entry where the
 * defaults matter, then with keys that override them. The distance and lidar readers also take the
 * sim mode, because some of their defaults depend on it. Values a reader cannot accept surface as
 * exceptions at the time of reading, not when the record is made.
 */
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/rotations.h"
#include "corelib/foundation/settings/sensors/barometer_spec.h"
#include "corelib/foundation/settings/sensors/distance_sensor_spec.h"
#include "corelib/foundation/settings/sensors/gps_spec.h"
#include "corelib/foundation/settings/sensors/imu_spec.h"
#include "corelib/foundation/settings/sensors/lidar_spec.h"
#include "corelib/foundation/settings/sensors/magnetometer_spec.h"
#include "corelib/foundation/tests/settings_test_support.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using Json = SettingsJson::Json;

// Builds a record of the given kind and attaches the parsed entry afterwards, so a reader sees
// just the keys written in the test. Text that is an empty object stands for a sensor with no keys
// of its own.
std::shared_ptr<SensorSettings> sensor(SensorKind kind, const std::string& entry) {
  auto record = createSensorSettings(static_cast<int>(kind), "s1", true);
  record->settings = testing_support::parseSettings(entry);
  return record;
}

TEST(BarometerSpec, ReadsItsKeysOverTheDefaults) {
  BarometerSpec defaults = readBarometerSpec(*sensor(SensorKind::Barometer, "{}"));
  EXPECT_EQ(defaults.qnh, 1013.25f);
  EXPECT_EQ(defaults.pressure_factor_sigma, 0.001825f);
  EXPECT_EQ(defaults.pressure_factor_tau, 3600);
  EXPECT_EQ(defaults.uncorrelated_noise_sigma, 2.7f);
  EXPECT_EQ(defaults.update_frequency, 50);

  // Explicit zeros must win over the nonzero defaults, so a reader may not treat 0 as a missing
  // key. Setting both sigmas to 0 replaces 0.001825 and 2.7.
  BarometerSpec spec = readBarometerSpec(
      *sensor(SensorKind::Barometer, R"({"PressureFactorSigma": 0, "UncorrelatedNoiseSigma": 0,
                                  "UpdateLatency": 0.1, "StartupDelay": 2})"));
  EXPECT_EQ(spec.pressure_factor_sigma, 0);
  EXPECT_EQ(spec.uncorrelated_noise_sigma, 0);
  EXPECT_EQ(spec.update_latency, 0.1f);
  EXPECT_EQ(spec.startup_delay, 2);
}

TEST(ImuSpec, ConvertsTheDatasheetUnits) {
  ImuSpec defaults = readImuSpec(*sensor(SensorKind::Imu, "{}"));
  // These inputs are in datasheet units while the spec holds converted values. Comparing them with
  // the defaults within a small tolerance checks the conversion without repeating its factors
  // here.
  ImuSpec given = readImuSpec(*sensor(SensorKind::Imu, R"({"AngularRandomWalk": 0.3,
      "GyroBiasStability": 4.6, "VelocityRandomWalk": 0.24, "AccelBiasStability": 36,
      "GyroBiasStabilityTau": 100, "AccelBiasStabilityTau": 200})"));
  // The defaults are those datasheet values.
  EXPECT_NEAR(given.gyro.arw, defaults.gyro.arw, 1e-9);
  EXPECT_NEAR(given.gyro.bias_stability, defaults.gyro.bias_stability, 1e-9);
  EXPECT_NEAR(given.accel.vrw, defaults.accel.vrw, 1e-7);
  EXPECT_NEAR(given.accel.bias_stability, defaults.accel.bias_stability, 1e-8);
  // The correlation times are not converted: 100 and 200 come out as written, in place of 500 and
  // 800.
  EXPECT_EQ(given.gyro.tau, 100);
  EXPECT_EQ(given.accel.tau, 200);
  EXPECT_EQ(defaults.gyro.tau, 500);
  EXPECT_EQ(defaults.accel.tau, 800);
  EXPECT_EQ(defaults.min_sample_time, 0.001f);
}

TEST(ImuSpec, NullAndNonPositiveCorrelationTimesAreRefused) {
  EXPECT_THAT(
      [] {
        // A null value is not the same as an absent key: it does not fall back to the default but
        // raises the JSON library's type error.
        readImuSpec(*sensor(SensorKind::Imu, R"({"AngularRandomWalk": null})"));
      },
      ThrowsMessage<Json::type_error>(HasSubstr("type must be number, but is null")));
  EXPECT_THAT(
      [] {
        // Zero is a valid number to the JSON library, so this refusal comes from the reader's own
        // check, which names the key and the value.
        readImuSpec(*sensor(SensorKind::Imu, R"({"AccelBiasStabilityTau": 0})"));
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("AccelBiasStabilityTau is 0")));
}

TEST(GpsSpec, ReadsItsElevenKeys) {
  GpsSpec defaults = readGpsSpec(*sensor(SensorKind::Gps, "{}"));
  EXPECT_EQ(defaults.eph_initial, 100);
  EXPECT_EQ(defaults.eph_min_3d, 3);
  EXPECT_EQ(defaults.eph_min_2d, 4);
  EXPECT_EQ(defaults.update_latency, 0.2f);
  EXPECT_EQ(defaults.startup_delay, 1);
  // Key spelling is not uniform: one key has an underscore and capitals, the others are camel
  // case. They must be matched exactly as written here.
  GpsSpec spec = readGpsSpec(*sensor(SensorKind::Gps, R"({"EPH_TimeConstant": 2,
      "EpvFinal": 0.5, "EphMin2d": 2, "UpdateFrequency": 10})"));
  EXPECT_EQ(spec.eph_time_constant, 2);
  EXPECT_EQ(spec.epv_final, 0.5f);
  EXPECT_EQ(spec.eph_min_2d, 2);
  EXPECT_EQ(spec.update_frequency, 10);
}

TEST(MagnetometerSpec, OneNumberSetsAllThreeAxes) {
  MagnetometerSpec defaults = readMagnetometerSpec(*sensor(SensorKind::Magnetometer, "{}"));
  EXPECT_EQ(defaults.noise_sigma, Vec3f::Constant(0.005f));
  EXPECT_EQ(defaults.ref_source, MagneticReferenceSource::DipoleModel);
  EXPECT_TRUE(defaults.dynamic_reference_source);
  // A single number is spread over the axes, so a bias of 0.01 becomes (0.01, 0.01, 0.01), while
  // the scale factor stays one number.
  MagnetometerSpec spec = readMagnetometerSpec(*sensor(
      SensorKind::Magnetometer, R"({"NoiseSigma": 0, "NoiseBias": 0.01, "ScaleFactor": 2})"));
  EXPECT_EQ(spec.noise_sigma, Vec3f::Zero());
  EXPECT_EQ(spec.noise_bias, Vec3f::Constant(0.01f));
  EXPECT_EQ(spec.scale_factor, 2);
}

TEST(DistanceSensorSpec, MountHeightDefaultsBySimMode) {
  // One record without X, Y or Z is read under both modes, so the difference in height can come
  // only from the mode argument.
  auto record = sensor(SensorKind::Distance, R"({"Pitch": -90, "MaxDistance": 10})");
  DistanceSensorSpec car = readDistanceSensorSpec(*record, "Car");
  DistanceSensorSpec multirotor = readDistanceSensorSpec(*record, "Multirotor");
  EXPECT_EQ(car.relative_pose.position, Vec3f(0, 0, -1));
  EXPECT_EQ(multirotor.relative_pose.position, Vec3f(0, 0, 0));
  EXPECT_EQ(car.max_distance, 10);
  EXPECT_EQ(car.min_distance, 0.2f);
  EXPECT_TRUE(car.external_controller);
  float pitch, roll, yaw;
  toEulerAngles(car.relative_pose.orientation, pitch, roll, yaw);
  // The entry gives -90 degrees and the pose holds a rotation, so -pi/2 radians must come back.
  // Straight down is the singular point of Euler angles, where small rounding errors grow, hence
  // the looser tolerance on pitch; yaw is left unchecked.
  EXPECT_NEAR(pitch, -M_PI / 2, 1e-3);
  EXPECT_NEAR(roll, 0, 1e-6);

  DistanceSensorSpec given = readDistanceSensorSpec(
      *sensor(SensorKind::Distance, R"({"X": 1, "Z": 0.5, "DrawDebugPoints": true})"), "Car");
  // A given Z of 0.5 replaces the car default of -1, and the missing Y stays 0. With no angles the
  // orientation is the identity.
  EXPECT_EQ(given.relative_pose.position, Vec3f(1, 0, 0.5f));
  EXPECT_TRUE(given.draw_debug_points);
  EXPECT_TRUE(given.relative_pose.orientation.isApprox(Quatf::Identity()));
}

TEST(LidarSpec, FieldOfViewDefaultsBySimMode) {
  auto record = sensor(SensorKind::Lidar, "{}");
  LidarSpec multirotor = readLidarSpec(*record, "Multirotor");
  EXPECT_EQ(multirotor.vertical_fov_upper, -15);
  EXPECT_EQ(multirotor.vertical_fov_lower, -45);
  EXPECT_EQ(multirotor.number_of_channels, 16u);
  EXPECT_EQ(multirotor.points_per_second, 100000u);
  EXPECT_EQ(multirotor.rotations_per_second, 10u);
  EXPECT_EQ(multirotor.horizontal_fov_end, 359);
  EXPECT_EQ(multirotor.data_frame, "VehicleInertialFrame");
  LidarSpec car = readLidarSpec(*record, "Car");
  EXPECT_EQ(car.vertical_fov_upper, 10);
  EXPECT_EQ(car.vertical_fov_lower, -10);
  EXPECT_EQ(car.relative_pose.position.z(), -1);

  LidarSpec given = readLidarSpec(
      *sensor(SensorKind::Lidar, R"({"NumberOfChannels": 1, "DataFrame": "SensorLocalFrame",
                                     "VerticalFOVUpper": 5, "HorizontalFOVStart": 270})"),
      "Car");
  EXPECT_EQ(given.number_of_channels, 1u);
  EXPECT_EQ(given.data_frame, "SensorLocalFrame");
  // The two vertical limits default separately: the upper one is given as 5 while the lower one
  // keeps the car's -10.
  EXPECT_EQ(given.vertical_fov_upper, 5);
  EXPECT_EQ(given.vertical_fov_lower, -10);
  EXPECT_EQ(given.horizontal_fov_start, 270);
}

TEST(LidarSpec, BadFramesAndCountsAreRefusedWhenRead) {
  // Pairs a lidar entry with a fragment that the exception text must contain.
  struct Case {
    const char* entry;
    const char* message;
  };
  // The negative counts have to be checked before they are stored as unsigned: -1 in a 32-bit
  // unsigned count would read 4294967295 and pass a test for zero. The messages therefore show the
  // signed value.
  for (const Case& c : {Case{R"({"DataFrame": "WorldFrame"})", "DataFrame \"WorldFrame\""},
                        Case{R"({"NumberOfChannels": 0})", "NumberOfChannels is 0"},
                        Case{R"({"PointsPerSecond": -1})", "PointsPerSecond is -1"},
                        Case{R"({"RotationsPerSecond": -10})", "RotationsPerSecond is -10"}}) {
    EXPECT_THAT(
        [&] {
          readLidarSpec(*sensor(SensorKind::Lidar, c.entry), "Multirotor");
        },
        ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)))
        << c.entry;
  }
}

}  // namespace
}  // namespace qalt
