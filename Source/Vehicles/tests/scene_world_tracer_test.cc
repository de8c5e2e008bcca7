/*
 * Checks that a tracer built on a collision scene turns line traces into hit records: the first
 * blocking component on the channel asked, with the calling and the ignored actor left out. The
 * fixture fills one small scene and commits it, and the tests trace through it, so the expected
 * distances follow from the box positions and sizes. The batch test takes single traces as its
 * reference and compares the two field by field. The tracer works on the live scene, not on a copy
 * made at construction, yet a change shows only after Commit.
 */
#include "Source/Vehicles/scene_world_tracer.h"

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/collision/eigen_conversions.h"
#include "engine/collision/scene.h"

namespace qalt {
namespace {

using Eigen::Vector3d;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

constexpr engine::collision::ActorId kGround = 1;
constexpr engine::collision::ActorId kWall = 2;
constexpr engine::collision::ActorId kVehicle = 3;
constexpr engine::collision::ActorId kGlass = 4;

// Half extents run both ways from the location: the wall at x = 1000 with half extent 50 covers
// 950 to 1050. Collision responses keep their defaults unless the caller replaces them, as is done
// for the glass.
engine::collision::ComponentDesc Box(engine::collision::ActorId actor, const Vector3d& location,
                                     const Vector3d& half_extents, int stencil) {
  engine::collision::ComponentDesc desc;
  desc.actor_id = actor;
  desc.actor_name = "Actor" + std::to_string(actor);
  desc.component_name = desc.actor_name + "Mesh";
  desc.shape = engine::collision::BoxShape{half_extents};
  desc.transform.Translation = engine::collision::ToFVector(location);
  desc.stencil = stencil;
  return desc;
}

// Ground at z = 0, a wall whose near face is at x = 950, the vehicle's own box around the trace
// start at (0, 0, 100), and glass at x = 500 that only camera traces see.
class SceneWorldTracerTest : public ::testing::Test {
 protected:
  // The tracer is bound to the scene while that is still empty, which works because the scene is
  // consulted at each trace.
  SceneWorldTracerTest() : tracer_(scene_) {
    engine::collision::ComponentDesc ground;
    ground.actor_id = kGround;
    ground.shape = engine::collision::PlaneShape{{10000, 10000}};
    ground.stencil = 7;
    scene_.AddComponent(ground);
    wall_ = scene_.AddComponent(Box(kWall, {1000, 0, 100}, {50, 500, 100}, 42));
    scene_.AddComponent(Box(kVehicle, {0, 0, 100}, {20, 20, 20}, 9));
    engine::collision::ComponentDesc glass = Box(kGlass, {500, 0, 100}, {5, 500, 100}, 3);
    // Starting from ignore-all keeps the glass out of visibility traces, so one segment can meet
    // the wall on one channel and the glass on the other.
    glass.collision = engine::collision::CollisionResponses::IgnoreAll().Set(
        engine::collision::CollisionChannel::kCamera, engine::collision::CollisionResponse::kBlock);
    scene_.AddComponent(glass);
    scene_.Commit();
  }

  // Declared before tracer_, which is built from it and so must be constructed later and destroyed
  // earlier.
  engine::collision::Scene scene_;
  engine::collision::ComponentId wall_ = engine::collision::kNoComponent;
  SceneWorldTracer tracer_;
};

TEST_F(SceneWorldTracerTest, HitRecordComesFromTheComponentHit) {
  TraceHitRecord hit;
  // The trace starts at the centre of the vehicle's box, so kVehicle is passed as the caller to
  // keep that box from being the hit.
  ASSERT_TRUE(tracer_.lineTraceSingle(kVehicle, {0, 0, 100}, {2000, 0, 100}, &hit, kNoWorldActor,
                                      kVisibilityTraceChannel));
  EXPECT_TRUE(hit.blocking_hit);
  // Time is the fraction of the segment covered: 950 / 2000 = 0.475.
  EXPECT_NEAR(hit.time, 0.475, 1e-5);
  EXPECT_NEAR(hit.distance, 950, 1e-2);
  EXPECT_TRUE(hit.impact_point.isApprox(Vector3d(950, 0, 100), 1e-5));
  EXPECT_TRUE(hit.impact_normal.isApprox(Vector3d(-1, 0, 0), 1e-5));
  EXPECT_EQ(hit.actor, kWall);
  EXPECT_EQ(hit.component, wall_);
  EXPECT_EQ(hit.stencil, 42);

  // Straight down onto the ground plane.
  ASSERT_TRUE(tracer_.lineTraceSingle(kVehicle, {300, 0, 100}, {300, 0, -100}, &hit, kNoWorldActor,
                                      kVisibilityTraceChannel));
  EXPECT_EQ(hit.actor, kGround);
  EXPECT_EQ(hit.stencil, 7);
  EXPECT_NEAR(hit.distance, 100, 1e-3);
  EXPECT_TRUE(hit.impact_normal.isApprox(Vector3d(0, 0, 1), 1e-5));
}

TEST_F(SceneWorldTracerTest, PassesByTheCallingActorAndTheIgnoredActor) {
  TraceHitRecord hit;
  const Vector3d start(0, 0, 100);
  const Vector3d end(2000, 0, 100);
  // With no calling actor, the vehicle is passed by through the ignored-actor argument alone.
  ASSERT_TRUE(
      tracer_.lineTraceSingle(kNoWorldActor, start, end, &hit, kVehicle, kVisibilityTraceChannel));
  EXPECT_EQ(hit.actor, kWall);
  // Ignoring neither: the start lies inside the vehicle's box, a hit at once.
  ASSERT_TRUE(tracer_.lineTraceSingle(kNoWorldActor, start, end, &hit, kNoWorldActor,
                                      kVisibilityTraceChannel));
  EXPECT_EQ(hit.actor, kVehicle);
  EXPECT_EQ(hit.time, 0.0);
  // Both the calling and the ignored actor are passed by: nothing else lies on the segment.
  EXPECT_FALSE(tracer_.lineTraceSingle(kVehicle, start, end, &hit, kWall, kVisibilityTraceChannel));
}

TEST_F(SceneWorldTracerTest, TracesOnTheChannelAsked) {
  TraceHitRecord hit;
  const int camera_channel = static_cast<int>(engine::collision::CollisionChannel::kCamera);
  ASSERT_TRUE(tracer_.lineTraceSingle(kVehicle, {0, 0, 100}, {2000, 0, 100}, &hit, kNoWorldActor,
                                      camera_channel));
  // The near face of the glass is at 500 - 5 = 495, ahead of the wall at 950.
  EXPECT_EQ(hit.actor, kGlass);
  // A channel number the tracer cannot use must throw rather than count as a miss, and the message
  // must contain that number.
  EXPECT_THAT(
      [&] {
        tracer_.lineTraceSingle(kVehicle, {0, 0, 100}, {2000, 0, 100}, &hit, kNoWorldActor, 32);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("32")));
}

TEST_F(SceneWorldTracerTest, MissLeavesTheNoHitRecord) {
  TraceHitRecord hit;
  // Fills the record with the wall first, so that the miss below has old values to clear.
  ASSERT_TRUE(tracer_.lineTraceSingle(kVehicle, {0, 0, 100}, {2000, 0, 100}, &hit, kNoWorldActor,
                                      kVisibilityTraceChannel));
  EXPECT_FALSE(tracer_.lineTraceSingle(kVehicle, {0, 0, 100}, {0, 0, 5000}, &hit, kNoWorldActor,
                                       kVisibilityTraceChannel));
  EXPECT_FALSE(hit.blocking_hit);
  EXPECT_EQ(hit.time, 1.0);
  EXPECT_EQ(hit.distance, 0.0);
  EXPECT_EQ(hit.impact_point, Vector3d::Zero());
  EXPECT_EQ(hit.impact_normal, Vector3d::Zero());
  EXPECT_EQ(hit.actor, kNoWorldActor);
  EXPECT_EQ(hit.component, kNoWorldComponent);
  EXPECT_EQ(hit.stencil, 0);
}

TEST_F(SceneWorldTracerTest, BatchGivesWhatSingleTracesGiveInOrder) {
  // On the camera channel the last segment does hit something: the far face of the glass at x =
  // 505, after 95 units.
  const TraceSegment segments[] = {
      {{0, 0, 100}, {2000, 0, 100}},    // the wall, past the vehicle's own box
      {{300, 0, 100}, {300, 0, -100}},  // the ground
      {{0, 0, 100}, {0, 0, 5000}},      // nothing
      {{0, 0, 100}, {0, 0, 100}},       // no length: nothing
      {{600, 0, 100}, {0, 0, 100}},     // back into the vehicle's box, which is passed by
  };
  for (const int channel : {kVisibilityTraceChannel, 4}) {
    SCOPED_TRACE(channel);
    TraceHitRecord batch[5];
    batch[2].blocking_hit = true;  // stale contents are cleared
    tracer_.lineTraceSingleBatch(kVehicle, segments, 5, batch, kNoWorldActor, channel);
    for (int i = 0; i < 5; ++i) {
      TraceHitRecord single;
      const bool hit = tracer_.lineTraceSingle(kVehicle, segments[i].start, segments[i].end,
                                               &single, kNoWorldActor, channel);
      EXPECT_EQ(batch[i].blocking_hit, hit) << i;
      EXPECT_NEAR(batch[i].time, single.time, 1e-6) << i;
      EXPECT_NEAR(batch[i].distance, single.distance, 1e-3) << i;
      // isApprox scales its tolerance by the smaller norm, so for a miss, where the single trace
      // gives zero vectors, the batch must give exact zeros too.
      EXPECT_TRUE(batch[i].impact_point.isApprox(single.impact_point, 1e-6)) << i;
      EXPECT_TRUE(batch[i].impact_normal.isApprox(single.impact_normal, 1e-6)) << i;
      EXPECT_EQ(batch[i].actor, single.actor) << i;
      EXPECT_EQ(batch[i].component, single.component) << i;
      EXPECT_EQ(batch[i].stencil, single.stencil) << i;
    }
    EXPECT_EQ(batch[0].actor, channel == kVisibilityTraceChannel ? kWall : kGlass);
    EXPECT_EQ(batch[1].actor, kGround);
  }
}

TEST_F(SceneWorldTracerTest, SeesWhatTheSceneLastCommitted) {
  // The move is only staged here: the next trace must still find the near face at 950, and only
  // after Commit at 1500 - 50 = 1450.
  scene_.SetTransform(wall_, engine::FTransform(engine::FVector(1500, 0, 100)));
  TraceHitRecord hit;
  ASSERT_TRUE(tracer_.lineTraceSingle(kVehicle, {0, 0, 100}, {2000, 0, 100}, &hit, kNoWorldActor,
                                      kVisibilityTraceChannel));
  EXPECT_NEAR(hit.distance, 950, 1e-2);
  scene_.Commit();
  ASSERT_TRUE(tracer_.lineTraceSingle(kVehicle, {0, 0, 100}, {2000, 0, 100}, &hit, kNoWorldActor,
                                      kVisibilityTraceChannel));
  EXPECT_NEAR(hit.distance, 1450, 1e-2);
}

}  // namespace
}  // namespace qalt
