/*
 * Drives a distance sensor against a fake world and checks both the rays it asks for and the
 * readings it gives. SensorRig holds the pose and the clock, FakeWorldTracer answers the traces
 * and records them, and the sensor sits between the two, converting NED metres to engine units and
 * back. The tests attach the sensor, reset it, then set a pose and step. A reset takes a reading
 * of its own, which is why trace counts and time stamps below include it.
 */
#include "corelib/sensors/traced_distance_sensor.h"

#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/rotations.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/physics/report_writer.h"
#include "corelib/sensors/tests/fake_world_tracer.h"
#include "corelib/sensors/tests/sensor_rig.h"

namespace qalt {
namespace {

using Eigen::Vector3d;
using testing::FakeWorldTracer;
using testing::SensorRig;

constexpr WorldActorId kVehicle = 5;
constexpr WorldActorId kGround = 1;
// One step per sample at the default 50 Hz.
constexpr double kStep = 0.02;

Quatf fromDegrees(float pitch, float roll, float yaw) {
  const float k = 0.017453292519943295f;
  return toQuaternion(pitch * k, roll * k, yaw * k);
}

// With the noise off, distances can be compared with values worked out by hand. The other
// defaults, such as the 40 m range, stay in force.
DistanceSensorSpec noiselessSpec() {
  DistanceSensorSpec spec;
  spec.noise_sigma = 0;
  return spec;
}

std::shared_ptr<SensorSettings> distanceSettings(const std::string& json) {
  auto record = createSensorSettings(static_cast<int>(SensorKind::Distance), "dist", true);
  record->settings.loadJsonString(json);
  return record;
}

// Ground: everything below engine z = 0.
void addGround(FakeWorldTracer& tracer) {
  // Engine z points up, so a box whose top is at z = 0 is ground, and a body at NED z = -10 is 10
  // m above it.
  tracer.addSolid({-1e6, -1e6, -1e3}, {1e6, 1e6, 0}, kGround, 11, 0);
}

TEST(TracedDistanceSensor, TracesItsBeamInEngineUnitsAndConvertsWithTheWorldScale) {
  SensorRig rig(kStep);
  FakeWorldTracer tracer;
  addGround(tracer);
  // 50 engine units per metre, local NED origin at engine (1000, 2000, 300).
  const NedEngineTransform transform(50, Vec3f(1000, 2000, 300));
  DistanceSensorSpec spec = noiselessSpec();
  // A pitch of -90 degrees turns the beam, which runs along the sensor's x axis, straight down.
  // The offset of (1, 0, -0.5) makes a lost mount position show up in the trace start.
  spec.relative_pose = Pose3D(Vec3f(1, 0, -0.5f), fromDegrees(-90, 0, 0));
  TracedDistanceSensor sensor("dist", spec, tracer, kVehicle, transform);
  rig.setPosition(Vec3f(10, 20, -5));
  rig.attach(sensor);
  sensor.reset();
  // Taken before the step, because the time stamp checked at the end must be that of the reset's
  // reading and not that of the first sample.
  const TimePointNs reset_time = rig.clock->nowNanos();
  rig.step(sensor);

  ASSERT_EQ(tracer.traces().size(), 2u);  // the reset's reading and the first sample's
  const FakeWorldTracer::Trace& trace = tracer.traces().back();
  EXPECT_EQ(trace.calling_actor, kVehicle);
  EXPECT_EQ(trace.ignore_actor, kVehicle);
  EXPECT_EQ(trace.channel, kVisibilityTraceChannel);
  // Mounted at (11, 20, -5.5) NED, pointing straight down for 40 m.
  EXPECT_TRUE(trace.start.isApprox(Vector3d(1550, 3000, 575), 1e-6));
  // NED maps to engine as origin + 50 * (x, y, -z): x = 1000 + 550, y = 2000 + 1000, z = 300 + 275
  // = 575. The 40 m beam is 2000 units long, so it ends at 575 - 2000 = -1425.
  EXPECT_TRUE(trace.end.isApprox(Vector3d(1550, 3000, -1425), 1e-4));
  // 575 engine units above the ground are 11.5 m at 50 units per metre.
  const DistanceSensorData reading = sensor.getOutput();
  EXPECT_NEAR(reading.distance, 11.5f, 1e-4);
  EXPECT_EQ(reading.min_distance, 0.2f);
  EXPECT_EQ(reading.max_distance, 40.0f);
  EXPECT_TRUE(reading.relative_pose.position.isApprox(spec.relative_pose.position));
  // The reset primed the queue with its reading, which the first sample releases.
  EXPECT_EQ(reading.time_stamp, reset_time);
}

TEST(TracedDistanceSensor, NothingInRangeReadsMaxDistanceWithNoiseThatReplaysAfterReset) {
  SensorRig rig(kStep);
  FakeWorldTracer tracer;
  TracedDistanceSensor sensor("dist", DistanceSensorSpec(), tracer, kVehicle, NedEngineTransform());
  rig.attach(sensor);

  auto run = [&](int samples) {
    // Each run begins with a reset, which restarts the noise. Without it the short runs below
    // would continue the sequence and differ from the first five readings.
    sensor.reset();
    std::vector<float> readings;
    for (int i = 0; i < samples; ++i) {
      rig.step(sensor);
      readings.push_back(sensor.getOutput().distance);
    }
    return readings;
  };
  const std::vector<float> readings = run(2000);
  double sum = 0;
  double sum_sq = 0;
  for (float d : readings) {
    sum += d;
    // Widened before multiplying: the squares are near 1600 while the variance sought is about
    // 0.04, so sums in single precision would lose it.
    sum_sq += static_cast<double>(d) * d;
  }
  const double mean = sum / readings.size();
  const double sigma = std::sqrt(sum_sq / readings.size() - mean * mean);
  // For 2000 independent samples with a sigma of 0.2 the standard error of the mean is about
  // 0.0045, so the tolerance of 0.02 leaves more than four of them. The tolerance on sigma is
  // similarly wide.
  EXPECT_NEAR(mean, 40.0, 0.02);
  EXPECT_NEAR(sigma, 0.2, 0.015);
  // Readings are not clamped to the range limits.
  EXPECT_GT(*std::max_element(readings.begin(), readings.end()), 40.0f);

  const std::vector<float> first = run(5);
  EXPECT_EQ(first, run(5));
  EXPECT_EQ(first, std::vector<float>(readings.begin(), readings.begin() + 5));
}

TEST(TracedDistanceSensor, ReadingsLagByTheLatencyAndHoldBetweenSamples) {
  SensorRig rig(kStep);
  FakeWorldTracer tracer;
  addGround(tracer);
  DistanceSensorSpec spec = noiselessSpec();
  spec.relative_pose.orientation = fromDegrees(-90, 0, 0);
  spec.update_latency = 0.06f;
  TracedDistanceSensor sensor("dist", spec, tracer, kVehicle, NedEngineTransform());
  rig.attach(sensor);
  // Must come before the reset, whose reading of 10 m is the first value to leave the delay queue.
  rig.setPosition(Vec3f(0, 0, -10));
  sensor.reset();
  // The body climbs 1 m per step; each reading is the height of three steps before.
  for (int step = 1; step <= 8; ++step) {
    rig.setPosition(Vec3f(0, 0, -10.0f - static_cast<float>(step)));
    rig.step(sensor);
    // A latency of 0.06 s is three steps of 0.02 s. Steps 1 and 2 still show the initial 0, step 3
    // shows the reset's 10 m, and step 8 shows the 15 m measured at step 5.
    const float expected = step < 3 ? 0.0f : 10.0f + (step - 3);
    EXPECT_NEAR(sensor.getOutput().distance, expected, 1e-4) << "step " << step;
  }

  // At 10 Hz with steps of 20 ms the reading holds between samples; the single-precision interval
  // is a little over 0.1 s, so a sample comes every sixth step.
  spec.update_latency = 0;
  spec.update_frequency = 10;
  TracedDistanceSensor slow("slow", spec, tracer, kVehicle, NedEngineTransform());
  rig.attach(slow);
  // The loop above left the body at 18 m, yet 18 is not among the expected values: the output
  // stays at 0 until the first sample, taken at step 6, gives the height of that step.
  slow.reset();
  std::vector<float> readings;
  for (int step = 1; step <= 12; ++step) {
    rig.setPosition(Vec3f(0, 0, -static_cast<float>(step)));
    rig.step(slow);
    readings.push_back(slow.getOutput().distance);
  }
  EXPECT_THAT(readings, ::testing::ElementsAre(0, 0, 0, 0, 0, 6, 6, 6, 6, 6, 6, 12));
}

TEST(TracedDistanceSensor, ReadsItsSettingsAndMountsByTheSimMode) {
  SensorRig rig(kStep);
  FakeWorldTracer tracer;
  struct Case {
    const char* simmode;
    const char* json;
    Vec3f start_ned;
    float max_distance;
  };
  const Case cases[] = {
      {"Multirotor", "{}", Vec3f(0, 0, 0), 40},
      {"Car", "{}", Vec3f(0, 0, -1), 40},
      {"Car", R"({"Z": -2, "X": 0.5, "MaxDistance": 12, "MinDistance": 1})", Vec3f(0.5f, 0, -2),
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The cases share one tracer, so old traces are dropped to let the count of 1 below stand for
    // this sensor's reset alone.
    tracer.clearTraces();
    TracedDistanceSensor sensor(*distanceSettings(c.json), c.simmode, tracer, kVehicle,
                                NedEngineTransform());
    rig.attach(sensor);
    sensor.reset();
    ASSERT_EQ(tracer.traces().size(), 1u);
    const Vector3d expected_start = NedEngineTransform().toEngineUnits(c.start_ned);
    EXPECT_TRUE(tracer.traces()[0].start.isApprox(expected_start, 1e-6));
    // Forward along the body's x axis for max_distance.
    EXPECT_NEAR(tracer.traces()[0].end.x() - expected_start.x(), c.max_distance * 100, 1e-3);
    EXPECT_EQ(sensor.getName(), "");
    EXPECT_EQ(sensor.getSensorName(), "dist");
  }
}

TEST(TracedDistanceSensor, ReportsTheCurrentDistance) {
  SensorRig rig(kStep);
  FakeWorldTracer tracer;
  TracedDistanceSensor sensor("dist", noiselessSpec(), tracer, kVehicle, NedEngineTransform());
  rig.attach(sensor);
  sensor.reset();
  // A sample has to be released before the report is written, since the output is still 0 until
  // then. In an empty world it is the full 40 m.
  rig.step(sensor);
  ReportWriter writer;
  sensor.writeReport(writer);
  EXPECT_EQ(writer.getOutput(), "Dist-Curr: 40.00\n");
}

}  // namespace
}  // namespace qalt
