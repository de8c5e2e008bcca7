/*
 * Checks the barometer's readings against known pressures and altitudes, and also its sampling
 * times, noise statistics, replay after a reset, report text and refusal of bad settings. The
 * tests that read the sensor share one pattern: build a GroundTruth world, make the sensor from a
 * JSON settings record, attach it, then step the world before looking at the output.
 */
#include "corelib/sensors/barometer_sensor.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "corelib/physics/report_writer.h"
#include "corelib/sensors/tests/sensor_test_support.h"

namespace qalt {
namespace {

using testing::GroundTruth;
using ::testing::HasSubstr;
using testing::sensorRecord;
using ::testing::ThrowsMessage;

// With both sigmas at zero no random part is left, so readings can be compared with fixed numbers.
constexpr char kNoiseless[] = R"({"PressureFactorSigma": 0, "UncorrelatedNoiseSigma": 0})";

// Each case carries its own tolerances, from 0.05 Pa at altitude 0 to 1 Pa at the two higher ones.
struct AltitudeCase {
  float geo_altitude;
  float pressure;
  float altitude;
  float pressure_tolerance;
  float altitude_tolerance;
};

class BarometerAltitude : public ::testing::TestWithParam<AltitudeCase> {};

// The reading follows the geopotential altitude, not the geometric one.
TEST_P(BarometerAltitude, NoiselessReadingFollowsTheStandardAtmosphere) {
  const AltitudeCase& c = GetParam();
  GroundTruth truth(GeoPoint(47.641468, -122.140165, c.geo_altitude));
  BarometerSensor baro(*sensorRecord(SensorKind::Barometer, "baro", kNoiseless));
  truth.attach(baro);
  // Ten 3 ms steps make 30 ms, past the first sample at 21 ms; before it the output is still
  // zeroed.
  for (int i = 0; i < 10; ++i) {
    truth.step(baro);
  }
  const BarometerData out = baro.getOutput();
  EXPECT_NEAR(out.pressure, c.pressure, c.pressure_tolerance);
  EXPECT_NEAR(out.altitude, c.altitude, c.altitude_tolerance);
  EXPECT_FLOAT_EQ(out.qnh, 1013.25f);
}

INSTANTIATE_TEST_SUITE_P(Altitudes, BarometerAltitude,
                         ::testing::Values(AltitudeCase{0, 101325, 0, 0.05f, 0.001f},
                                           AltitudeCase{1000, 89876, 999.43f, 1, 0.01f},
                                           AltitudeCase{10000, 26500, 9980.1f, 1, 0.1f}));

TEST(BarometerSensor, SamplesAtItsFrequencyWithoutLatency) {
  GroundTruth truth;
  BarometerSensor baro(*sensorRecord(SensorKind::Barometer, "baro"));
  truth.attach(baro);
  EXPECT_EQ(baro.getOutput().time_stamp, 0u);  // zeroed until the first due update
  std::vector<double> sample_times;
  TimePointNs last = 0;
  for (int i = 0; i < 100; ++i) {
    truth.step(baro);
    const BarometerData out = baro.getOutput();
    // The output holds between samples, so a changed time stamp is what marks a new one.
    if (out.time_stamp != last) {
      // Each sample becomes the output in the update that takes it.
      EXPECT_EQ(out.time_stamp, truth.clock->nowNanos());
      sample_times.push_back(truth.seconds());
      last = out.time_stamp;
    }
  }
  // 50 Hz on 3 ms steps: the first update at least 20 ms after the last firing, every 21 ms.
  ASSERT_GE(sample_times.size(), 2u);
  // Six steps reach only 18 ms, short of the 20 ms period, so the seventh step, at 21 ms, is the
  // first to sample.
  EXPECT_NEAR(sample_times[0], 0.021, 1e-9);
  for (size_t i = 1; i < sample_times.size(); ++i) {
    EXPECT_NEAR(sample_times[i] - sample_times[i - 1], 0.021, 1e-9);
  }
}

TEST(BarometerSensor, NoiseHasItsSigmaAroundTheTruePressure) {
  GroundTruth truth;
  // A period of 1 ms is shorter than the 3 ms step, so each step takes a new sample and the
  // statistics rest on n separate draws.
  BarometerSensor baro(
      *sensorRecord(SensorKind::Barometer, "baro", R"({"UpdateFrequency": 1000})"));
  truth.attach(baro);
  double sum = 0, sum_sq = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    truth.step(baro);
    const double d = baro.getOutput().pressure - 101325.0;
    sum += d;
    sum_sq += d * d;
  }
  // Mean and spread come from running sums: the variance is the mean square minus the squared
  // mean.
  const double mean = sum / n;
  // The white noise (2.7 Pa) dominates; the drift adds only about 0.3 Pa.
  EXPECT_NEAR(std::sqrt(sum_sq / n - mean * mean), 2.7, 0.15);
  // White noise alone would move the mean by about 2.7 / sqrt(20000) = 0.02 Pa; the wider limit
  // leaves room for the slow drift.
  EXPECT_NEAR(mean, 0, 0.5);
}

TEST(BarometerSensor, ResetReplaysTheSameNoise) {
  GroundTruth truth;
  BarometerSensor baro(*sensorRecord(SensorKind::Barometer, "baro"));
  truth.attach(baro);
  // Captures by reference, so both runs continue on one world and clock, and only the sensor is
  // reset between them.
  auto run = [&] {
    std::vector<float> pressures;
    for (int i = 0; i < 300; ++i) {
      truth.step(baro);
      pressures.push_back(baro.getOutput().pressure);
    }
    return pressures;
  };
  const std::vector<float> first = run();
  baro.reset();
  const std::vector<float> second = run();
  // As from the start: no reading until the first sample (21 ms), then the same ones; nothing
  // from before the reset shows after it.
  EXPECT_EQ(second, first);
}

TEST(BarometerSensor, ReportsAltitudeAndPressure) {
  GroundTruth truth(GeoPoint(47.641468, -122.140165, 1000));
  BarometerSensor baro(*sensorRecord(SensorKind::Barometer, "baro", kNoiseless));
  truth.attach(baro);
  // Seven steps reach 21 ms, just enough for the first sample.
  for (int i = 0; i < 7; ++i) {
    truth.step(baro);
  }
  ReportWriter writer;
  writer.setFormat(1, false);
  baro.writeReport(writer);
  // The altitude must match to its one decimal, while the pressure may lie anywhere from 89870.0
  // to 89889.9.
  EXPECT_THAT(writer.getOutput(),
              ::testing::MatchesRegex("Baro-Alt: 999\\.4\nBaro-Prs: 898[78][0-9]\\.[0-9]\n"));
}

TEST(BarometerSensor, RejectsBadParameters) {
  EXPECT_THAT(
      [] {
        // The constructor itself must throw, so no world is needed; the matcher checks both the
        // exception type and part of its text.
        BarometerSensor(
            *sensorRecord(SensorKind::Barometer, "b", R"({"UpdateFrequency": "fast"})"));
      },
      ThrowsMessage<nlohmann::json::type_error>(HasSubstr("type must be number")));
  EXPECT_THAT(
      [] {
        BarometerSensor(*sensorRecord(SensorKind::Barometer, "b", R"({"PressureFactorTau": 0})"));
      },
      ThrowsMessage<std::invalid_argument>(
          HasSubstr("Barometer \"b\": PressureFactorTau is 0; expected a positive")));
}

}  // namespace
}  // namespace qalt
