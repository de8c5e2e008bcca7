/*
 * Checks a scanning lidar by comparing the rays it fires, and the points and stencils it returns,
 * with geometry worked out by hand. A SensorRig supplies pose and time, and a FakeWorldTracer
 * holds box-shaped solids and records each trace, hit or miss, so laser directions can be tested
 * even in an empty world. The lidar must be attached and reset before it is stepped; the number of
 * lasers and the turn of the scanner then follow from the time since the last sample. Later tests
 * cover concurrent readers, scans split over threads and the refusal of bad settings.
 */
#include "corelib/sensors/traced_lidar_sensor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corelib/foundation/rotations.h"
#include "corelib/foundation/settings/sensor_settings.h"
#include "corelib/physics/frame_transforms.h"
#include "corelib/physics/report_writer.h"
#include "corelib/sensors/tests/fake_world_tracer.h"
#include "corelib/sensors/tests/sensor_rig.h"

namespace qalt {
namespace {

using Eigen::Vector3d;
using testing::CapturingUserMessages;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeWorldTracer;
using ::testing::HasSubstr;
using testing::SensorRig;
using ::testing::ThrowsMessage;

constexpr WorldActorId kVehicle = 5;
constexpr float kDegrees = 0.017453292519943295f;
// Just over the 10 Hz limiter's single-precision interval, so that every step samples, and
// short enough that a full turn of the scanner still rounds to exactly 360 degrees.
constexpr double kStep = 0.100000002;

Quatf fromDegrees(float pitch, float roll, float yaw) {
  return toQuaternion(pitch * kDegrees, roll * kDegrees, yaw * kDegrees);
}

// Builds an enabled lidar record from JSON. Keys left out keep their defaults, some of which
// depend on the simulation mode given to the lidar's constructor.
std::shared_ptr<SensorSettings> lidarSettings(const std::string& json) {
  auto record = createSensorSettings(static_cast<int>(SensorKind::Lidar), "lidar", true);
  record->settings.loadJsonString(json);
  return record;
}

// A lidar of one level channel firing at whole degrees: 360 lasers per 0.1 s over a full turn.
LidarSpec degreeSpec() {
  // The rates fit together: 3600 points per second and 10 turns per second give one laser per
  // degree for any sample length, so the laser index equals the azimuth while the scanner starts
  // at 0.
  LidarSpec spec;
  spec.number_of_channels = 1;
  spec.vertical_fov_upper = 0;
  spec.vertical_fov_lower = 0;
  spec.points_per_second = 3600;
  spec.rotations_per_second = 10;
  return spec;
}

// A room 100 m on each side around the NED origin (engine units).
void addRoom(FakeWorldTracer& tracer, int stencil = 3) {
  tracer.addRoom({-5000, -5000, -5000}, {5000, 5000, 5000}, 2, 20, stencil);
}

// The NED direction of a traced segment, and its azimuth (degrees in [0, 360)) and elevation.
Vec3f directionNed(const FakeWorldTracer::Trace& trace) {
  // Engine z points up and NED z points down, so the sign of z flips. Normalizing removes the
  // scale and the range, and keeps the value given to asin below within its domain.
  const Vector3d d = trace.end - trace.start;
  return Vec3f(static_cast<float>(d.x()), static_cast<float>(d.y()), static_cast<float>(-d.z()))
      .normalized();
}
float azimuthDegrees(const Vec3f& d) {
  const float a = std::atan2(d.y(), d.x()) / kDegrees;
  // Negative angles move up by a full turn, so -90 becomes 270. The small margin keeps a
  // north-pointing ray that rounds to slightly below zero near 0 instead of sending it to almost
  // 360.
  return a < -1e-3f ? a + 360 : a;
}
float elevationDegrees(const Vec3f& d) {
  return -std::asin(d.z()) / kDegrees;
}

TEST(TracedLidarSensor, ChannelElevationsSpreadFromTheUpperEdgeDown) {
  FakeWorldTracer tracer;
  struct Case {
    uint32_t channels;
    float upper;
    float lower;
    std::vector<float> elevations;
  };
  // Channel i points at upper - i * (upper - lower) / (channels - 1): five channels from 10 to -10
  // are 20 / 4 = 5 degrees apart. A single channel has no spacing to divide by and takes the upper
  // edge.
  const Case cases[] = {
      {1, -15, -45, {-15}},
      {2, -15, -45, {-15, -45}},
      {5, 10, -10, {10, 5, 0, -5, -10}},
  };
  for (const Case& c : cases) {
    LidarSpec spec;
    spec.number_of_channels = c.channels;
    spec.vertical_fov_upper = c.upper;
    spec.vertical_fov_lower = c.lower;
    TracedLidarSensor lidar("lidar", spec, tracer, kVehicle, NedEngineTransform());
    EXPECT_THAT(lidar.getChannelElevations(), ElementsAreArray(c.elevations));
  }
  // Without field-of-view keys: -15 to -45 on a multirotor, +10 to -10 otherwise.
  TracedLidarSensor multirotor(*lidarSettings("{}"), "Multirotor", tracer, kVehicle,
                               NedEngineTransform());
  ASSERT_EQ(multirotor.getChannelElevations().size(), 16u);
  // Sixteen channels over 30 degrees are 30 / 15 = 2 degrees apart, so the second lies at -17 and
  // the last exactly on the lower edge.
  EXPECT_EQ(multirotor.getChannelElevations()[1], -17);
  EXPECT_EQ(multirotor.getChannelElevations()[15], -45);
  TracedLidarSensor car(*lidarSettings(R"({"NumberOfChannels": 3})"), "Car", tracer, kVehicle,
                        NedEngineTransform());
  EXPECT_THAT(car.getChannelElevations(), ElementsAre(10, 0, -10));
}

TEST(TracedLidarSensor, DefaultLidarInAClosedRoomFiresEveryInViewLaserOfEachChannel) {
  SensorRig rig(kStep);
  FakeWorldTracer tracer;
  // The room's farthest corner is about 86.6 m from its centre, within the 100 m range, so the
  // lasers all hit something and the number of points can be compared with the number of traces.
  addRoom(tracer, 3);
  TracedLidarSensor lidar(*lidarSettings("{}"), "Multirotor", tracer, kVehicle,
                          NedEngineTransform());
  rig.attach(lidar);
  lidar.reset();
  EXPECT_TRUE(tracer.traces().empty()) << "the reset's sample covers no time";
  EXPECT_TRUE(lidar.getOutput().point_cloud.empty());
  rig.step(lidar);

  // 10000 lasers a sample, 625 per channel over a full turn at 0.576 degree steps; the last one
  // (359.424 degrees) lies outside the field of view, which ends at 359.
  constexpr size_t kPerChannel = 624;
  const std::vector<FakeWorldTracer::Trace>& traces = tracer.traces();
  ASSERT_EQ(traces.size(), 16 * kPerChannel);
  // Traces come channel by channel, and by rising azimuth within a channel, so k / 624 is the
  // channel and k % 624 the laser. Trace 625, for example, is laser 1 of channel 1, at 0.576
  // degrees.
  for (size_t k = 0; k < traces.size(); ++k) {
    const Vec3f d = directionNed(traces[k]);
    ASSERT_NEAR(elevationDegrees(d), lidar.getChannelElevations()[k / kPerChannel], 1e-3) << k;
    ASSERT_NEAR(azimuthDegrees(d), 0.576 * (k % kPerChannel), 2e-3) << k;
    ASSERT_NEAR((traces[k].end - traces[k].start).norm(), 10000, 1e-2) << "100 m in cm";
    ASSERT_EQ(traces[k].calling_actor, kVehicle);
    ASSERT_EQ(traces[k].ignore_actor, kVehicle);
    ASSERT_EQ(traces[k].channel, kVisibilityTraceChannel);
  }
  const LidarData sample = lidar.getOutput();
  // Three floats per hit and one stencil per hit: both arrays run in the same order, and readers
  // index them together as 3 * i and i.
  EXPECT_EQ(sample.point_cloud.size(), 3 * traces.size());
  EXPECT_EQ(sample.segmentation, std::vector<int32_t>(traces.size(), 3));
  EXPECT_EQ(sample.time_stamp, rig.clock->nowNanos());
  // A full turn brings the scanner back to where it started.
  EXPECT_FLOAT_EQ(lidar.getCurrentHorizontalAngle(), 0);

  ReportWriter writer;
  lidar.writeReport(writer);
  EXPECT_EQ(writer.getOutput(), "Lidar-Timestamp: " + std::to_string(sample.time_stamp) +
                                    "\nLidar-NumPoints: 9984\nLidar-NumChannels: 16\n"
                                    "Lidar-Range: 100.00\nLidar-FOV-Upper: -15.00\n"
                                    "Lidar-FOV-Lower: -45.00\n");
}

TEST(TracedLidarSensor, LasersTurnWithTheMountAndTheBody) {
  SensorRig rig(kStep);
  FakeWorldTracer tracer;
  LidarSpec spec;
  spec.number_of_channels = 2;
  spec.vertical_fov_upper = 10;
  spec.vertical_fov_lower = -30;
  // 7200 points per second over 0.1 s are 720 lasers, 360 for each of the two channels, which puts
  // them at whole degrees as the loop below assumes.
  spec.points_per_second = 7200;
  spec.relative_pose = Pose3D(Vec3f(0.2f, 0, -0.1f), fromDegrees(-5, 0, 45));
  const NedEngineTransform transform(100, Vec3f(300, -200, 50));
  TracedLidarSensor lidar("lidar", spec, tracer, kVehicle, transform);
  rig.setPosition(Vec3f(1, 2, -3));
  rig.setOrientation(fromDegrees(5, 10, 30));
  const Pose3D body(rig.kinematics.getState().position, rig.kinematics.getState().orientation);
  rig.attach(lidar);
  lidar.reset();
  rig.step(lidar);

  // Laser j of channel i: yaw j degrees and pitch by the channel's elevation in the sensor frame.
  ASSERT_EQ(tracer.traces().size(), 720u);
  // The mount offset is carried through the body's rotation before the change to engine units. All
  // lasers of a sample share this origin.
  const Vector3d start = transform.toEngineUnits(composePose(spec.relative_pose, body).position);
  for (size_t k = 0; k < 720; ++k) {
    const float elevation = lidar.getChannelElevations()[k / 360];
    const Quatf laser = fromDegrees(elevation, 0, static_cast<float>(k % 360));
    // Rotations apply from right to left: the laser within the sensor, then the mount on the body,
    // then the body in the world. Quaternion products do not commute, and the rolled body and
    // yawed mount make a wrong order visible.
    const Quatf ray =
        (body.orientation * (spec.relative_pose.orientation * laser).normalized()).normalized();
    const Vec3f expected = bodyToWorldFrame(Vec3f::UnitX(), ray);
    ASSERT_TRUE(directionNed(tracer.traces()[k]).isApprox(expected, 1e-5)) << k;
    ASSERT_TRUE(tracer.traces()[k].start.isApprox(start, 1e-6)) << k;
  }
}

TEST(TracedLidarSensor, HorizontalFieldOfViewMayWrapThroughNorth) {
  SensorRig rig(kStep);
  FakeWorldTracer tracer;
  LidarSpec spec = degreeSpec();
  // With the start above the end, the view is everything from 270 up through north to 90, both
  // edges included: 90 + 91 = 181 lasers.
  spec.horizontal_fov_start = 270;
  spec.horizontal_fov_end = 90;
  TracedLidarSensor lidar("lidar", spec, tracer, kVehicle, NedEngineTransform());
  rig.attach(lidar);
  lidar.reset();
  rig.step(lidar);
  std::vector<int> fired;
  for (const FakeWorldTracer::Trace& trace : tracer.traces()) {
    fired.push_back(static_cast<int>(std::lround(azimuthDegrees(directionNed(trace)))));
  }
  // Lasers fire in scanner order from angle 0, not from the start of the field of view, so the
  // part from 0 to 90 comes first.
  std::vector<int> expected;
  for (int a = 0; a <= 90; ++a) {
    expected.push_back(a);
  }
  for (int a = 270; a < 360; ++a) {
    expected.push_back(a);
  }
  EXPECT_EQ(fired, expected);
}

TEST(TracedLidarSensor, SampleTooShortForOneLaserPerChannelFiresNothing) {
  SensorRig rig(0.00005);
  FakeWorldTracer tracer;
  addRoom(tracer);
  LidarSpec spec;
  spec.update_frequency = 20000;
  TracedLidarSensor lidar("lidar", spec, tracer, kVehicle, NedEngineTransform());
  rig.attach(lidar);
  lidar.reset();
  // 100000 points per second for 50 us: 5 points over 16 channels round to none per channel.
  rig.step(lidar);
  EXPECT_TRUE(tracer.traces().empty());
  EXPECT_TRUE(lidar.getOutput().point_cloud.empty());
  // The time stamp shows that a sample was really taken and came out empty. A step that the rate
  // limiter had skipped would have left the reset's earlier time.
  EXPECT_EQ(lidar.getOutput().time_stamp, rig.clock->nowNanos());
  EXPECT_EQ(lidar.getCurrentHorizontalAngle(), 0) << "the scanner does not turn";
}

TEST(TracedLidarSensor, PointRateAboveTheCapIsCappedWithAMessage) {
  SensorRig rig(kStep);
  FakeWorldTracer tracer;
  addRoom(tracer);
  CapturingUserMessages messages;
  TracedLidarSensor at_cap(*lidarSettings(R"({"PointsPerSecond": 1000000})"), "Multirotor", tracer,
                           kVehicle, NedEngineTransform());
  rig.attach(at_cap);
  // The limit itself is allowed: 1000000 points per second over 0.1 s are exactly the 100000 of
  // the cap, so no message may appear.
  at_cap.reset();
  rig.step(at_cap);
  EXPECT_TRUE(messages.lines.empty());

  TracedLidarSensor lidar(*lidarSettings(R"({"PointsPerSecond": 2000000})"), "Multirotor", tracer,
                          kVehicle, NedEngineTransform());
  rig.attach(lidar);
  lidar.reset();
  // The lidar at the cap used the same tracer, and its traces would otherwise be counted in the
  // total below.
  tracer.clearTraces();
  rig.step(lidar);
  // 200000 capped to 100000: 6250 per channel at 0.0576 degree steps, 6233 of them in view.
  EXPECT_EQ(tracer.traces().size(), 16u * 6233u);
  ASSERT_EQ(messages.lines.size(), 1u);
  EXPECT_EQ(messages.lines[0].prefix, "Lidar: ");
  EXPECT_EQ(messages.lines[0].suffix, "Capping number of points to scan");
  EXPECT_EQ(messages.lines[0].level, platform::UserMessageLevel::kFailure);
  EXPECT_EQ(messages.lines[0].persist_seconds, 60);
  rig.step(lidar);
  EXPECT_EQ(messages.lines.size(), 2u) << "shown again at every capped sample";
}

TEST(TracedLidarSensor, PointsInTheSensorFrameOrTheVehicleFrameWithTheStencilHit) {
  // The body at (5, 3, -2) NED faces east; a wall 10 m ahead of it belongs to an actor with
  // stencil 42, another 10 m behind has no actor.
  FakeWorldTracer tracer;
  tracer.addSolid({-5000, 1300, -5000}, {5000, 1400, 5000}, 7, 70, 42);
  // Registered with stencil 9 but without an actor. Its points must come out as -1, which shows
  // that the stencil is taken from the actor that was hit.
  tracer.addSolid({-5000, -800, -5000}, {5000, -700, 5000}, kNoWorldActor, 80, 9);
  struct Case {
    const char* data_frame;
    Vec3f first_point;
  };
  // The first laser looks along the body's x axis, here east, and meets the wall face at y = 13 m.
  // That is (10, 0, 0) seen from the sensor, and (5, 13, -2) in NED from the local origin.
  const Case cases[] = {{"SensorLocalFrame", Vec3f(10, 0, 0)},
                        {"VehicleInertialFrame", Vec3f(5, 13, -2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_frame);
    SensorRig rig(kStep);
    rig.setPosition(Vec3f(5, 3, -2));
    rig.setOrientation(fromDegrees(0, 0, 90));
    LidarSpec spec = degreeSpec();
    spec.data_frame = c.data_frame;
    TracedLidarSensor lidar("lidar", spec, tracer, kVehicle, NedEngineTransform());
    rig.attach(lidar);
    lidar.reset();
    rig.step(lidar);
    const LidarData sample = lidar.getOutput();
    ASSERT_GE(sample.point_cloud.size(), 3u);
    EXPECT_TRUE(Vec3f(sample.point_cloud[0], sample.point_cloud[1], sample.point_cloud[2])
                    .isApprox(c.first_point, 1e-4))
        << sample.point_cloud[0] << ", " << sample.point_cloud[1] << ", " << sample.point_cloud[2];
    EXPECT_TRUE(sample.pose.position.isApprox(Vec3f(5, 3, -2)));
    EXPECT_TRUE(sample.pose.orientation.isApprox(rig.kinematics.getState().orientation));

    // Each point carries the stencil of what it hit: ahead (sensor x > 0) or behind.
    ASSERT_EQ(sample.segmentation.size() * 3, sample.point_cloud.size());
    int ahead = 0;
    int behind = 0;
    for (size_t i = 0; i < sample.segmentation.size(); ++i) {
      const Vec3f p(sample.point_cloud[3 * i], sample.point_cloud[3 * i + 1],
                    sample.point_cloud[3 * i + 2]);
      // The dividing plane runs through the sensor: x = 0 in its own frame, or y = 3, the body's
      // east coordinate, in NED.
      const bool is_ahead = spec.data_frame == kLidarSensorLocalFrame ? p.x() > 0 : p.y() > 3;
      (is_ahead ? ahead : behind) += 1;
      ASSERT_EQ(sample.segmentation[i], is_ahead ? 42 : -1) << i;
    }
    // From 10 m away the wall spans about 157 degrees, so well over 100 of the one-degree lasers
    // reach it, and the same holds behind.
    EXPECT_GT(ahead, 100);
    EXPECT_GT(behind, 100);
  }
}

TEST(TracedLidarSensor, ResetTakesAnEmptySampleAndKeepsTheScannerAngle) {
  SensorRig rig(kStep);
  FakeWorldTracer tracer;
  addRoom(tracer);
  LidarSpec spec = degreeSpec();
  spec.rotations_per_second = 1;  // 36 degrees per sample
  TracedLidarSensor lidar("lidar", spec, tracer, kVehicle, NedEngineTransform());
  rig.attach(lidar);
  lidar.reset();
  rig.step(lidar);
  EXPECT_NEAR(lidar.getCurrentHorizontalAngle(), 36, 1e-4);
  EXPECT_EQ(lidar.getOutput().point_cloud.size(), 3u * 360u);

  // Time passes before the reset, so a reset that sampled the interval since the last sample would
  // fire lasers and turn the scanner. Instead it discards that interval and stamps the empty
  // sample with the present time.
  rig.clock->step();
  lidar.reset();
  EXPECT_TRUE(lidar.getOutput().point_cloud.empty());
  EXPECT_TRUE(lidar.getOutput().segmentation.empty());
  EXPECT_EQ(lidar.getOutput().time_stamp, rig.clock->nowNanos());
  EXPECT_NEAR(lidar.getCurrentHorizontalAngle(), 36, 1e-4);
  tracer.clearTraces();
  rig.step(lidar);
  // The next scan resumes at 36 degrees, where the last one ended. Going back to 0 on a reset
  // would show up here.
  EXPECT_NEAR(azimuthDegrees(directionNed(tracer.traces().at(0))), 36, 1e-3);
}

TEST(TracedLidarSensor, OtherThreadsReadWholeSamples) {
  SensorRig rig(kStep);
  FakeWorldTracer tracer;
  // A wall north of the lidar: each 36-degree sample sees a different share of it.
  tracer.addSolid({1000, -5000, -5000}, {1100, 5000, 5000}, 7, 70, 42);
  // At one turn per second the samples cover 36 degrees in turn. The wall reaches to about 78.7
  // degrees on both sides of north, so samples hold 360 points, a part of that or none, and a mix
  // of two samples can be noticed.
  LidarSpec spec = degreeSpec();
  spec.rotations_per_second = 1;
  TracedLidarSensor lidar("lidar", spec, tracer, kVehicle, NedEngineTransform());
  rig.attach(lidar);
  lidar.reset();

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const LidarData sample = lidar.getOutput();
      // Two invariants of a whole sample: three coordinates per stencil, and stencil 42
      // throughout, since the wall is the only solid. A read that caught the arrays during an
      // update would break one of them.
      if (sample.point_cloud.size() != 3 * sample.segmentation.size() ||
          std::count(sample.segmentation.begin(), sample.segmentation.end(), 42) !=
              static_cast<std::ptrdiff_t>(sample.segmentation.size())) {
        torn.fetch_add(1);
      }
    }
  });
  std::set<size_t> sizes;
  // The checks in this loop must not return early: destroying a std::thread that has not been
  // joined ends the process.
  for (int i = 0; i < 200; ++i) {
    rig.step(lidar);
    sizes.insert(lidar.getOutput().segmentation.size());
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GE(sizes.size(), 3u) << "samples of different sizes";
}

// The fake world with the scan's ranges run last first, each on a thread of its own: a scan
// that depended on the order or the thread its ranges run on would come out different.
class ThreadPerRangeTracer : public WorldTracer {
 public:
  // Keeps a reference, so the wrapped world must outlive this tracer.
  explicit ThreadPerRangeTracer(const FakeWorldTracer& inner) : inner_(inner) {}

  bool lineTraceSingle(WorldActorId calling_actor, const Vector3d& start, const Vector3d& end,
                       TraceHitRecord* hit, WorldActorId ignore_actor, int channel) const override {
    // Tracing is const but the fake world records each call, so calls are serialized here for a
    // scan that traces from several threads.
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_.lineTraceSingle(calling_actor, start, end, hit, ignore_actor, channel);
  }
  void forEachRange(size_t count, size_t grain,
                    const std::function<void(size_t, size_t)>& body) const override {
    std::vector<std::pair<size_t, size_t>> ranges;
    // Cuts [0, count) into pieces of at most grain: a count of 10 with a grain of 4 gives 0-4, 4-8
    // and 8-10, run in the reverse of that order. The grain must be above zero or the loop would
    // not advance, and a count of 0 runs nothing.
    for (size_t begin = 0; begin < count; begin += grain) {
      ranges.emplace_back(begin, std::min(count, begin + grain));
    }
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
      // Joined at once, so the ranges run one after another but on different threads, and the
      // references captured by the lambda stay valid.
      std::thread([&] {
        body(range->first, range->second);
      }).join();
    }
    // Updated by the calling thread after the joins, so the counter needs no lock.
    ranges_run_ += ranges.size();
  }

  size_t ranges_run() const { return ranges_run_; }

 private:
  const FakeWorldTracer& inner_;
  mutable std::mutex mutex_;
  mutable size_t ranges_run_ = 0;
};

TEST(TracedLidarSensor, ScanSpreadOverRangesGivesTheCloudOfOneThread) {
  // Ground 3 m below, a wall north with a stencil and one east without an actor; lasers that
  // find none of them give no point, so the ranges hold different numbers of points.
  FakeWorldTracer world;
  world.addSolid({-5000, -5000, -5000}, {5000, 5000, -300}, 2, 20, 7);
  world.addSolid({1500, -5000, -300}, {1600, 5000, 800}, 3, 30, 42);
  world.addSolid({-5000, 900, -300}, {5000, 1000, 400}, kNoWorldActor, 40, 9);
  struct Case {
    const char* json;
    const char* simmode;
  };
  const Case cases[] = {
      {"{}", "Multirotor"},
      {R"({"PointsPerSecond": 1000000})", "Multirotor"},
      {R"({"PointsPerSecond": 300000, "NumberOfChannels": 3})", "Car"},
      {R"({"PointsPerSecond": 300000, "NumberOfChannels": 1, "VerticalFOVUpper": -5,
          "HorizontalFOVStart": 270, "HorizontalFOVEnd": 90, "DataFrame": "SensorLocalFrame",
          "RotationsPerSecond": 1})",
       "Car"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    SensorRig rig(kStep);
    rig.setPosition(Vec3f(0.5f, -1, 0));
    rig.setOrientation(fromDegrees(3, -2, 20));
    // Made anew for each case so that its range count starts at zero, while the solids still come
    // from the shared world.
    const ThreadPerRangeTracer spread(world);
    TracedLidarSensor serial(*lidarSettings(c.json), c.simmode, world, kVehicle,
                             NedEngineTransform());
    TracedLidarSensor parallel(*lidarSettings(c.json), c.simmode, spread, kVehicle,
                               NedEngineTransform());
    rig.attach(serial);
    rig.attach(parallel);
    serial.reset();
    parallel.reset();
    for (int sample = 0; sample < 3; ++sample) {
      // The clock moves once for both lidars. Calling the rig's step for each would advance it
      // twice and give them different sample times and laser counts.
      rig.clock->step();
      serial.update();
      parallel.update();
      const LidarData expected = serial.getOutput();
      const LidarData got = parallel.getOutput();
      ASSERT_GT(expected.segmentation.size(), 1000u);
      ASSERT_LT(expected.segmentation.size(), world.traces().size()) << "some lasers miss";
      // Compared exactly and in order: points gathered per range must be joined in laser order,
      // whichever range finishes first.
      EXPECT_EQ(got.point_cloud, expected.point_cloud);
      EXPECT_EQ(got.segmentation, expected.segmentation);
      EXPECT_EQ(got.time_stamp, expected.time_stamp);
      EXPECT_EQ(parallel.getCurrentHorizontalAngle(), serial.getCurrentHorizontalAngle());
      world.clearTraces();
      // Turning the body by 35 degrees between samples, from a yaw of 20 to 55 and then 90, gives
      // the three scans different hits and misses.
      rig.setOrientation(fromDegrees(3, -2, 20.0f + 35.0f * static_cast<float>(sample + 1)));
    }
    EXPECT_GT(spread.ranges_run(), 3u * 4u) << "each sample is spread over several ranges";
  }
}

TEST(TracedLidarSensor, SettingsThatWouldBreakAScanAreRefusedWhenBuilt) {
  FakeWorldTracer tracer;
  struct SettingsCase {
    const char* json;
    const char* message;
  };
  const SettingsCase from_settings[] = {
      {R"({"DataFrame": "BodyFrame"})", "DataFrame \"BodyFrame\" is not recognized"},
      {R"({"NumberOfChannels": 0})", "NumberOfChannels is 0"},
      {R"({"NumberOfChannels": 100001})", "NumberOfChannels is 100001; expected at most 100000"},
      {R"({"NumberOfChannels": 2147483647})", "NumberOfChannels is 2147483647"},
      {R"({"PointsPerSecond": -1})", "PointsPerSecond is -1"},
      {R"({"RotationsPerSecond": -2})", "RotationsPerSecond is -2"},
  };
  // The sensor is built and dropped without being attached or stepped, so the exception can come
  // from the constructor alone. A bad setting is thus reported before a scan could divide by it or
  // allocate for it.
  for (const SettingsCase& c : from_settings) {
    EXPECT_THAT(
        [&] {
          TracedLidarSensor(*lidarSettings(c.json), "Multirotor", tracer, kVehicle,
                            NedEngineTransform());
        },
        ThrowsMessage<std::invalid_argument>(HasSubstr(c.message)))
        << c.json;
  }

  // A spec made in code is checked the same way.
  struct SpecCase {
    void (*change)(LidarSpec&);
    const char* message;
  };
  const SpecCase from_spec[] = {
      {[](LidarSpec& s) {
         s.data_frame = "World";
       },
       "DataFrame \"World\" is not recognized"},
      {[](LidarSpec& s) {
         s.number_of_channels = 0;
       },
       "NumberOfChannels is 0"},
      {[](LidarSpec& s) {
         // The field is unsigned, so -5 is stored as 4294967291. The message must still show -5,
         // the number a user would have written.
         s.points_per_second = static_cast<uint32_t>(-5);
       },
       "PointsPerSecond is -5"},
      {[](LidarSpec& s) {
         s.rotations_per_second = static_cast<uint32_t>(-1);
       },
       "RotationsPerSecond is -1"},
  };
  for (const SpecCase& c : from_spec) {
    // Starts from a valid default spec with one field changed, so the message can be tied to that
    // field. The sensor's name must be in it too, to tell several lidars apart.
    LidarSpec spec;
    c.change(spec);
    EXPECT_THAT(
        [&] {
          TracedLidarSensor("front", spec, tracer, kVehicle, NedEngineTransform());
        },
        ThrowsMessage<std::invalid_argument>(
            ::testing::AllOf(HasSubstr("Lidar \"front\""), HasSubstr(c.message))))
        << c.message;
  }
}

}  // namespace
}  // namespace qalt
