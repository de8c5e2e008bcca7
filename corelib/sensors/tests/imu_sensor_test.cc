/*
 * Checks an ImuSensor against body motions whose readings can be worked out by hand. GroundTruth
 * holds the kinematics and the clock: a test sets a state, attaches the sensor, steps it and reads
 * getOutput. Noise is switched off where exact values count and left on where its spread or its
 * replay is the subject. Other tests cover the settings' units, rejected parameters, the text
 * report and reading from a second thread.
 */
#include "corelib/sensors/imu_sensor.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "corelib/foundation/rotations.h"
#include "corelib/physics/report_writer.h"
#include "corelib/sensors/tests/sensor_test_support.h"

namespace qalt {
namespace {

using testing::GroundTruth;
using ::testing::HasSubstr;
using testing::sensorRecord;
using ::testing::ThrowsMessage;

constexpr float kGravity = 9.80665f;

// With white noise and bias drift at zero a reading depends on the motion alone, so rates can be
// compared with a tolerance of 0.
ImuSpec noiselessSpec() {
  ImuSpec spec;
  spec.gyro.arw = 0;
  spec.gyro.bias_stability = 0;
  spec.accel.vrw = 0;
  spec.accel.bias_stability = 0;
  return spec;
}

void expectNear(const Vec3f& actual, const Vec3f& expected, float tolerance) {
  EXPECT_NEAR(actual.x(), expected.x(), tolerance);
  EXPECT_NEAR(actual.y(), expected.y(), tolerance);
  EXPECT_NEAR(actual.z(), expected.z(), tolerance);
}

struct AttitudeCase {
  const char* name;
  float roll;
  float pitch;
  Vec3f expected;
};

class ImuAtRest : public ::testing::TestWithParam<AttitudeCase> {};

// At rest the accelerometer feels the ground's push, -g along the world's down axis, in the body
// frame.
TEST_P(ImuAtRest, ReadsTheSpecificForceOfGravityInTheBodyFrame) {
  const AttitudeCase& c = GetParam();
  GroundTruth truth;
  BodyKinematics state;
  // toQuaternion takes pitch before roll, the reverse of the order in AttitudeCase; swapping them
  // would exchange the RolledRight and PitchedUp attitudes.
  state.orientation = toQuaternion(c.pitch, c.roll, 0);
  truth.kinematics.setState(state);
  ImuSensor imu("imu", noiselessSpec());
  truth.attach(imu);
  truth.step(imu);
  const ImuData out = imu.getOutput();
  expectNear(out.linear_acceleration, c.expected, 1e-5f);
  expectNear(out.angular_velocity, Vec3f::Zero(), 0);
  EXPECT_TRUE(out.orientation.isApprox(state.orientation));
  EXPECT_EQ(out.time_stamp, truth.clock->nowNanos());
}

// Rolled right by 90 degrees, the body's y axis points down, so the upward push reads -g on y.
// Pitched up by 90 degrees, x points up and reads +g.
INSTANTIATE_TEST_SUITE_P(Attitudes, ImuAtRest,
                         ::testing::Values(AttitudeCase{"Level", 0, 0, Vec3f(0, 0, -kGravity)},
                                           AttitudeCase{"RolledRight", static_cast<float>(M_PI / 2),
                                                        0, Vec3f(0, -kGravity, 0)},
                                           AttitudeCase{"PitchedUp", 0,
                                                        static_cast<float>(M_PI / 2),
                                                        Vec3f(kGravity, 0, 0)}),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// Specific force is acceleration less gravity: (0, 2, g) - (0, 0, g) = (0, 2, 0) in the world
// frame. Facing east puts that on body x. The rates are already in the body frame and must come
// through unturned.
TEST(ImuSensor, PassesTheBodyRatesAndRemovesGravityFromTheAcceleration) {
  GroundTruth truth;
  BodyKinematics state;
  state.orientation = toQuaternion(0, 0, static_cast<float>(M_PI / 2));  // facing east
  state.angular_velocity = Vec3f(0.1f, -0.2f, 0.3f);
  state.linear_acceleration = Vec3f(0, 2, kGravity);  // accelerating east while falling freely
  truth.kinematics.setState(state);
  ImuSensor imu("imu", noiselessSpec());
  truth.attach(imu);
  truth.step(imu);
  expectNear(imu.getOutput().angular_velocity, state.angular_velocity, 0);
  expectNear(imu.getOutput().linear_acceleration, Vec3f(2, 0, 0), 1e-5f);
}

// White noise of angle random walk / sqrt(dt); updates closer than 1 ms count as 1 ms.
TEST(ImuSensor, GyroNoiseScalesWithTheSampleTime) {
  for (double step : {0.001, 0.0002}) {
    GroundTruth truth(GeoPoint(0, 0, 0), step);
    ImuSpec spec;
    spec.gyro.bias_stability = 0;
    ImuSensor imu("imu", spec);
    truth.attach(imu);
    double sum_sq = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
      truth.step(imu);
      sum_sq += std::pow(imu.getOutput().angular_velocity.x(), 2);
    }
    // The same value serves both steps: at 0.2 ms the floor of 1 ms applies, and without it the
    // noise would be sqrt(5), about 2.24, times larger.
    const double expected = spec.gyro.arw / std::sqrt(0.001);
    // The relative error of an RMS over 20000 draws is about 1 / sqrt(40000) = 0.5 %, so 3 %
    // leaves ample room.
    EXPECT_NEAR(std::sqrt(sum_sq / n), expected, 0.03 * expected) << "step " << step;
  }
}

TEST(ImuSensor, ResetReturnsTheBiasesAndReplaysTheNoise) {
  GroundTruth truth;
  // 5000 degrees per hour is about 0.024 rad/s, a drift large enough that a bias carried over the
  // reset would show in the second run.
  ImuSensor imu(*sensorRecord(SensorKind::Imu, "imu", R"({"GyroBiasStability": 5000})"));
  truth.attach(imu);
  auto run = [&] {
    std::vector<ImuData> readings;
    for (int i = 0; i < 200; ++i) {
      truth.step(imu);
      readings.push_back(imu.getOutput());
    }
    return readings;
  };
  const std::vector<ImuData> first = run();
  imu.reset();
  const std::vector<ImuData> second = run();
  for (size_t i = 0; i < first.size(); ++i) {
    ASSERT_EQ(first[i].angular_velocity, second[i].angular_velocity) << "reading " << i;
    ASSERT_EQ(first[i].linear_acceleration, second[i].linear_acceleration) << "reading " << i;
  }
}

TEST(ImuSensor, ReadsItsSettingsInTheirUnits) {
  const ImuSensor defaults(*sensorRecord(SensorKind::Imu, "imu", R"({"AngularRandomWalk": 0.3})"));
  // 0.3 degrees per root hour: 0.3 * pi / 180 / 60 = 8.7266e-5 rad per root second.
  EXPECT_NEAR(defaults.getSpec().gyro.arw, 8.726647e-5f, 1e-10f);
  const ImuSensor custom(
      *sensorRecord(SensorKind::Imu, "imu",
                    R"({"GyroBiasStability": 10, "VelocityRandomWalk": 1, "AccelBiasStability": 100,
          "GyroBiasStabilityTau": 100})"));
  EXPECT_NEAR(custom.getSpec().gyro.bias_stability, 10 * 4.848137e-6f, 1e-10f);
  EXPECT_NEAR(custom.getSpec().accel.vrw, 0.009806651f, 1e-9f);
  EXPECT_NEAR(custom.getSpec().accel.bias_stability, 100 * 9.80665e-6f, 1e-10f);
  EXPECT_FLOAT_EQ(custom.getSpec().gyro.tau, 100);
}

TEST(ImuSensor, RejectsBadParameters) {
  EXPECT_THAT(
      [] {
        ImuSensor(*sensorRecord(SensorKind::Imu, "imu", R"({"AngularRandomWalk": null})"));
      },
      ThrowsMessage<nlohmann::json::type_error>(HasSubstr("type must be number")));
  ImuSpec spec;
  spec.accel.tau = -1;
  EXPECT_THAT(
      [&] {
        ImuSensor("imu", spec);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("AccelBiasStabilityTau is -1")));
}

TEST(ImuSensor, ReportsRatesAndAcceleration) {
  GroundTruth truth;
  ImuSensor imu("imu", noiselessSpec());
  truth.attach(imu);
  ReportWriter writer;
  writer.setFormat(2, false);
  // No step comes before the report: attaching alone leaves a reading, so gravity already shows.
  imu.writeReport(writer);
  EXPECT_EQ(writer.getOutput(),
            "IMU-Ang: (0.00) - [0.00, 0.00, 0.00]\nIMU-Lin: (9.81) - [0.00, 0.00, -9.81]\n");
}

// Another thread copies the readings while the physics thread rewrites them: each copy is one
// whole reading, its rate written in the same update as its time stamp.
TEST(ImuSensor, ReadingsAreCopiedWhole) {
  GroundTruth truth;
  ImuSensor imu("imu", noiselessSpec());
  truth.attach(imu);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      const ImuData out = imu.getOutput();
      // The rate encodes the time stamp, so parts of two updates would not match. Remainders below
      // 1000003 fit a float exactly, which allows the test with !=. After one step of 3 ms the
      // value is 3000000 - 2 * 1000003 = 999994.
      const float expected = static_cast<float>((out.time_stamp - truth.start) % 1000003);
      if (out.angular_velocity.x() != expected || out.angular_velocity.y() != -expected) {
        ++torn;
      }
      ++reads;
    }
  });
  BodyKinematics state;
  for (int i = 0; i < 20000; ++i) {
    // The state must carry the time of the coming step, since that step stamps the reading.
    const TimePointNs next = truth.clock->nowNanos() + truth.clock->stepNanos();
    const float rate = static_cast<float>((next - truth.start) % 1000003);
    state.angular_velocity = Vec3f(rate, -rate, 0);
    truth.kinematics.setState(state);
    truth.step(imu);
  }
  // The reader may start late; waiting for 100 copies keeps the test from passing with next to
  // none checked.
  while (reads.load() < 100) {
    std::this_thread::yield();
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace qalt
