// The traced sensors against a real engine scene through the scene bridge.

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/Vehicles/scene_world_tracer.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/rotations.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/sensors/traced_distance_sensor.h"
#include "corelib/sensors/traced_lidar_sensor.h"
#include "engine/collision/eigen_conversions.h"
#include "engine/collision/scene.h"
#include "engine/core/worker_pool.h"

namespace qalt {
namespace {

using Eigen::Vector3d;

constexpr engine::collision::ActorId kVehicle = 1;
// Radians per degree, pi / 180.
constexpr float kDegrees = 0.017453292519943295f;

// Arguments come in the order pitch, roll, yaw; a call such as (0, 0, 90) is a pure turn to the
// right, from north to east.
Quatf fromDegrees(float pitch, float roll, float yaw) {
  return toQuaternion(pitch * kDegrees, roll * kDegrees, yaw * kDegrees);
}

engine::collision::ComponentDesc box(engine::collision::ActorId actor, const Vector3d& center,
                                     const Vector3d& half_extents, int stencil) {
  engine::collision::ComponentDesc desc;
  desc.actor_id = actor;
  desc.actor_name = "Actor" + std::to_string(actor);
  desc.shape = engine::collision::BoxShape{half_extents};
  desc.transform.Translation = engine::collision::ToFVector(center);
  desc.stencil = stencil;
  return desc;
}

// A body's ground truth, a steppable global clock and a scene with the vehicle's own box at the
// NED origin, which sits at engine `origin`.
class TracedSensorsSceneTest : public ::testing::Test {
 protected:
  // The clock is handed over as the global one before a test creates its sensors, so simulated
  // time moves only when a test steps it.
  TracedSensorsSceneTest()
      : clock_(std::make_shared<SteppableClock>(0.02)),
        environment_(LocalEnvironment()),
        tracer_(scene_) {
    getGlobalClock(clock_);
  }

  // Takes engine coordinates and does not commit, so a test can add its other boxes first and
  // commit once.
  void addVehicleBox(const Vector3d& origin) {
    scene_.AddComponent(box(kVehicle, origin, {40, 40, 20}, 99));
  }

  // Position is in NED metres, so a negative z is up. The whole state is replaced: whatever is not
  // set here returns to its default.
  void setPose(const Vec3f& position, const Quatf& orientation) {
    BodyKinematics state;
    state.position = position;
    state.orientation = orientation;
    kinematics_.setState(state);
  }
  // The sensor is given pointers to the fixture's kinematics and environment, so a later setPose
  // reaches sensors already attached, at their next update.
  void attachAndReset(SimSensor& sensor) {
    sensor.initialize(&kinematics_, &environment_);
    sensor.reset();
  }
  // The clock moves before the update, so that the sensor finds the new time when it runs.
  void step(SimSensor& sensor, double seconds) {
    clock_->stepBy(seconds);
    sensor.update();
  }

  std::shared_ptr<SteppableClock> clock_;
  Kinematics kinematics_;
  EnvironmentModel environment_;
  // Must stay ahead of tracer_, which is constructed from it.
  engine::collision::Scene scene_;
  SceneWorldTracer tracer_;
};

TEST_F(TracedSensorsSceneTest, DistanceSensorPitchedDownReadsTheHeightAboveGround) {
  // The same 5 m drop in worlds of 100 and of 50 engine units per metre.
  for (const float scale : {100.0f, 50.0f}) {
    SCOPED_TRACE(scale);
    // Each scale gets its own scene and tracer, as the fixture's would still hold the ground and
    // box of the previous round.
    engine::collision::Scene scene;
    // The ground lies at engine z = 200, so the origin is at 200 + 500 = 700 for scale 100 and 200
    // + 250 = 450 for scale 50, both 5 m up.
    const Vector3d origin(1000, -500, 200 + 5 * scale);
    engine::collision::ComponentDesc ground;
    ground.actor_id = 2;
    ground.shape = engine::collision::PlaneShape{{100000, 100000}};
    ground.transform.Translation = engine::FVector(0, 0, 200);
    scene.AddComponent(ground);
    scene.AddComponent(box(kVehicle, origin, {40, 40, 20}, 99));
    scene.Commit();
    SceneWorldTracer tracer(scene);

    DistanceSensorSpec spec;
    spec.relative_pose.orientation = fromDegrees(-90, 0, 0);
    // The ray starts inside the vehicle's own box, so the sensor needs the vehicle's actor id to
    // pass it by.
    TracedDistanceSensor sensor("range", spec, tracer, kVehicle,
                                NedEngineTransform(scale, origin.cast<float>()));
    attachAndReset(sensor);
    double sum = 0;
    constexpr int kSamples = 400;
    for (int i = 0; i < kSamples; ++i) {
      step(sensor, 0.02);
      const float distance = sensor.getOutput().distance;
      ASSERT_NEAR(distance, 5, 1.0) << "five noise sigmas";
      sum += distance;
    }
    // Five sigmas being 1.0 makes sigma 0.2; the mean of 400 independent samples then has a
    // deviation of 0.2 / 20 = 0.01, well inside this tolerance.
    EXPECT_NEAR(sum / kSamples, 5, 0.05);
  }
}

TEST_F(TracedSensorsSceneTest, DistanceSensorWithNothingInRangeReadsItsMaximum) {
  const Vector3d origin(0, 0, 300);
  addVehicleBox(origin);
  // A block 50 m ahead lies beyond the default 40 m.
  scene_.AddComponent(box(2, origin + Vector3d(5000, 0, 0), {100, 100, 100}, 4));
  scene_.Commit();
  DistanceSensorSpec spec;
  // Without noise the reading can be compared exactly with the 40 m limit.
  spec.noise_sigma = 0;
  TracedDistanceSensor sensor("range", spec, tracer_, kVehicle,
                              NedEngineTransform(100, origin.cast<float>()));
  attachAndReset(sensor);
  step(sensor, 0.02);
  EXPECT_EQ(sensor.getOutput().distance, 40);

  // Turned round, with the block 30 m behind it.
  scene_.AddComponent(box(3, origin - Vector3d(3000, 0, 0), {100, 100, 100}, 4));
  scene_.Commit();
  setPose(Vec3f::Zero(), fromDegrees(0, 0, 180));
  step(sensor, 0.02);
  step(sensor, 0.02);
  // The block's centre is 3000 units away and its half extent 100, so the near face is at 2900
  // units, or 29 m.
  EXPECT_NEAR(sensor.getOutput().distance, 29, 1e-3);
}

// A closed room 20 m wide and 6 m high around the lidar, each wall with its own stencil.
struct Wall {
  // Index into an engine vector: 0 for x, 1 for y, 2 for z. With side -1 or 1 it picks one of the
  // six faces, so {2, -1, 15} is the floor.
  int axis;
  float side;
  int stencil;
};
const Wall kWalls[] = {{0, 1, 10}, {0, -1, 11}, {1, 1, 12}, {1, -1, 13}, {2, 1, 14}, {2, -1, 15}};
const Vector3d kRoomHalf(1000, 1000, 300);

TEST_F(TracedSensorsSceneTest, DefaultLidarInAClosedRoomHitsEveryWallItSees) {
  const Vector3d origin(500, 500, 300);
  addVehicleBox(origin);
  engine::collision::ActorId actor = 10;
  for (const Wall& wall : kWalls) {
    Vector3d center = origin;
    // The centre sits half a thickness beyond the room's face, which puts the inner surface
    // exactly on it: for {0, 1, 10}, centre 500 + 1010 = 1510 less 10 gives 1500, 1000 from the
    // origin.
    center[wall.axis] += wall.side * (kRoomHalf[wall.axis] + 10);
    // Walls reach 20 units past the room on their other two axes, covering the full thickness of
    // their neighbours, so no laser slips out through a corner.
    Vector3d half = kRoomHalf + Vector3d::Constant(20);
    half[wall.axis] = 10;
    scene_.AddComponent(box(actor++, center, half, wall.stencil));
  }
  scene_.Commit();

  auto record = createSensorSettings(static_cast<int>(SensorKind::Lidar), "lidar", true);
  TracedLidarSensor lidar(*record, "Multirotor", tracer_, kVehicle,
                          NedEngineTransform(100, origin.cast<float>()));
  attachAndReset(lidar);
  step(lidar, 0.100000002);

  // 625 lasers per channel, 624 of them within the default field of view, all hitting a wall.
  const LidarData sample = lidar.getOutput();
  ASSERT_EQ(sample.segmentation.size(), 16u * 624u);
  // Each point takes three consecutive floats, x, y, z, and has one segmentation entry at the same
  // index.
  ASSERT_EQ(sample.point_cloud.size(), 3 * sample.segmentation.size());
  int on_floor = 0;
  for (size_t i = 0; i < sample.segmentation.size(); ++i) {
    // The engine offsets of the point from the room's centre (engine z up).
    const Vector3d p(100.0 * sample.point_cloud[3 * i], 100.0 * sample.point_cloud[3 * i + 1],
                     -100.0 * sample.point_cloud[3 * i + 2]);
    const Wall* hit = nullptr;
    for (const Wall& wall : kWalls) {
      // A point belongs to a wall when its coordinate on that wall's axis lies on the inner face,
      // within 0.05 units; the other two axes need no check in a closed room.
      if (std::abs(p[wall.axis] - wall.side * kRoomHalf[wall.axis]) < 0.05) {
        hit = &wall;
      }
    }
    ASSERT_NE(hit, nullptr) << i << ": " << p.transpose();
    ASSERT_EQ(sample.segmentation[i], hit->stencil) << i;
    on_floor += hit->stencil == 15 ? 1 : 0;
  }
  EXPECT_GT(on_floor, 1000) << "the lower channels reach the floor";
}

TEST_F(TracedSensorsSceneTest, LidarSeesAWallTenMetresAheadAtTenZeroZeroInItsOwnFrame) {
  const Vector3d origin(-2000, 700, 150);
  addVehicleBox(origin + Vector3d(0, 300, 0));
  // The body stands 3 m east of the origin facing east; the wall's near face is 10 m ahead of it.
  const Vector3d body_engine = origin + Vector3d(0, 300, 0);
  // The near face is at 1050 - 50 = 1000 units from the body, which is 10 m.
  scene_.AddComponent(box(2, body_engine + Vector3d(0, 1050, 0), {2000, 50, 500}, 42));
  scene_.Commit();
  setPose(Vec3f(0, 3, 0), fromDegrees(0, 0, 90));

  LidarSpec spec;
  // One channel with both vertical limits at zero keeps the lasers in a horizontal plane.
  spec.number_of_channels = 1;
  spec.vertical_fov_upper = 0;
  spec.vertical_fov_lower = 0;
  spec.points_per_second = 3600;
  // In the sensor's own frame the wall ahead is at (10, 0, 0); measured from the NED origin along
  // its axes the same point would be (0, 13, 0).
  spec.data_frame = kLidarSensorLocalFrame;
  TracedLidarSensor lidar("lidar", spec, tracer_, kVehicle,
                          NedEngineTransform(100, origin.cast<float>()));
  attachAndReset(lidar);
  step(lidar, 0.100000002);
  const LidarData sample = lidar.getOutput();
  // Guards the indexing below, which would read past the end of an empty cloud.
  ASSERT_FALSE(sample.segmentation.empty());
  EXPECT_NEAR(sample.point_cloud[0], 10, 1e-3);
  EXPECT_NEAR(sample.point_cloud[1], 0, 1e-3);
  EXPECT_NEAR(sample.point_cloud[2], 0, 1e-3);
  EXPECT_EQ(sample.segmentation[0], 42);
}

TEST_F(TracedSensorsSceneTest, LidarSegmentationIsTheStencilOfTheComponentHit) {
  const Vector3d origin(0, 0, 200);
  addVehicleBox(origin);
  // One actor with two panels ahead: left (negative y) stencil 20, right stencil 30. Nothing
  // else: lasers that miss give no point.
  scene_.AddComponent(box(2, origin + Vector3d(1000, -500, 0), {10, 490, 300}, 20));
  scene_.AddComponent(box(2, origin + Vector3d(1000, 500, 0), {10, 490, 300}, 30));
  scene_.Commit();
  LidarSpec spec;
  spec.number_of_channels = 1;
  spec.vertical_fov_upper = 0;
  spec.vertical_fov_lower = 0;
  spec.points_per_second = 3600;
  TracedLidarSensor lidar("lidar", spec, tracer_, kVehicle,
                          NedEngineTransform(100, origin.cast<float>()));
  attachAndReset(lidar);
  step(lidar, 0.100000002);
  const LidarData sample = lidar.getOutput();
  ASSERT_GT(sample.segmentation.size(), 40u);
  for (size_t i = 0; i < sample.segmentation.size(); ++i) {
    const float y = sample.point_cloud[3 * i + 1];
    // The panels are flat and face the sensor, so x is (1000 - 10) / 100 = 9.9 at every angle.
    EXPECT_NEAR(sample.point_cloud[3 * i], 9.9, 1e-3);
    EXPECT_EQ(sample.segmentation[i], y < 0 ? 20 : 30) << "y = " << y;
  }
}

TEST_F(TracedSensorsSceneTest, LidarAtThePointCapSpreadOverWorkersGivesTheSerialCloud) {
  // Ground, scattered boxes with their own stencils, and the sky: some lasers find nothing.
  const Vector3d origin(0, 0, 200);
  addVehicleBox(origin);
  engine::collision::ComponentDesc ground;
  ground.actor_id = 2;
  ground.shape = engine::collision::PlaneShape{{20000, 20000}};
  scene_.AddComponent(ground);
  // The fixed seed keeps the layout the same from run to run; all three lidars trace this one
  // scene, so the comparison itself does not depend on where the boxes land.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> place(-3000, 3000);
  std::uniform_real_distribution<double> size(50, 300);
  for (int i = 0; i < 40; ++i) {
    // Stencils run from 0 to 39, one per box, so a result stored under the wrong laser is likely
    // to show in the segmentation as well as in the points.
    scene_.AddComponent(box(100 + i, Vector3d(place(random), place(random), 150),
                            {size(random), size(random), size(random)}, i));
  }
  scene_.Commit();

  // Declared before the tracer that holds its address, so it is destroyed after it.
  engine::WorkerPool pool(4);
  const SceneWorldTracer serial_tracer(scene_, nullptr);
  const SceneWorldTracer pool_tracer(scene_, &pool);
  auto record = createSensorSettings(static_cast<int>(SensorKind::Lidar), "lidar", true);
  record->settings.loadJsonString(
      R"({"PointsPerSecond": 1000000, "VerticalFOVUpper": 10, "VerticalFOVLower": -30})");
  const NedEngineTransform transform(100, origin.cast<float>());
  TracedLidarSensor serial(*record, "Multirotor", serial_tracer, kVehicle, transform);
  TracedLidarSensor on_pool(*record, "Multirotor", pool_tracer, kVehicle, transform);
  // The process's shared trace workers, as the vehicles' sensors use them.
  TracedLidarSensor shared(*record, "Multirotor", tracer_, kVehicle, transform);
  TracedLidarSensor* const spread[] = {&on_pool, &shared};
  serial.initialize(&kinematics_, &environment_);
  serial.reset();
  for (TracedLidarSensor* lidar : spread) {
    attachAndReset(*lidar);
  }
  for (int sample = 0; sample < 4; ++sample) {
    // Position and yaw change with each sample, with yaw going 0, 50, 100, 150 degrees, so the
    // clouds are compared from four different views.
    setPose(Vec3f(0.3f * static_cast<float>(sample), -0.2f, -0.5f),
            fromDegrees(4, -3, 50.0f * static_cast<float>(sample)));
    // The clock is stepped once for all three lidars. Calling step() for each would advance it
    // three times and give them different times and sweeps.
    clock_->stepBy(0.100000002);
    serial.update();
    const LidarData expected = serial.getOutput();
    // At 1000000 points per second a step of about 0.1 s asks for roughly 100000 lasers. The two
    // bounds make sure that the sample holds both many hits and many misses.
    ASSERT_GT(expected.segmentation.size(), 20000u);
    ASSERT_LT(expected.segmentation.size(), 90000u) << "the lasers above the horizon miss";
    for (TracedLidarSensor* lidar : spread) {
      lidar->update();
      const LidarData got = lidar->getOutput();
      // Exact equality, order included: spreading the work must change neither the value nor the
      // place of a point.
      EXPECT_EQ(got.point_cloud, expected.point_cloud) << sample;
      EXPECT_EQ(got.segmentation, expected.segmentation) << sample;
      EXPECT_EQ(got.time_stamp, expected.time_stamp);
      // The angle carries over into the next sample, so a lidar that ended its sweep elsewhere
      // would go on from the wrong direction.
      EXPECT_EQ(lidar->getCurrentHorizontalAngle(), serial.getCurrentHorizontalAngle());
    }
  }
}

}  // namespace
}  // namespace qalt
