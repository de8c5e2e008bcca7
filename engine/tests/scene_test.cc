/*
 * Checks that edits to a Scene are staged, that Commit makes them visible to traces, and that a
 * held snapshot is not touched by later commits. Most tests stage cubes on the x axis, commit, and
 * trace from the origin, so a cube centred at x = 1000 is met at 1000 - 50 = 950. Others read
 * component data, bounds and ids back from the scene or its snapshot. The remaining tests pass bad
 * ids, shapes, transforms and channel numbers, and expect std::invalid_argument with a message
 * naming the offending value.
 */
#include "engine/collision/scene.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/collision/eigen_conversions.h"

namespace engine::collision {
namespace {

using Eigen::Vector3d;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Collision, visibility, rotation and scale keep their ComponentDesc defaults. The tests rely on
// those defaults to make a cube block an ordinary trace, and override single fields on the
// returned value.
ComponentDesc Cube(ActorId actor_id, const std::string& name, const Vector3d& location) {
  ComponentDesc desc;
  desc.actor_id = actor_id;
  desc.actor_name = name;
  desc.component_name = name + "Cube";
  desc.shape = BoxShape{{50, 50, 50}};
  desc.transform.Translation = ToFVector(location);
  return desc;
}

// Distance from (0, 0, 0) along +x to the first blocking hit; -1 for none.
double DistanceAhead(const Scene& scene, const TraceParams& params = {}) {
  HitResult hit;
  // The segment stops at x = 10000, so a cube centred beyond 10050 would read as -1 too.
  return scene.TraceSingle({0, 0, 0}, {10000, 0, 0}, params, &hit) ? hit.distance : -1.0;
}

TEST(Scene, ChangesTakeEffectAtCommit) {
  Scene scene;
  const ComponentId cube = scene.AddComponent(Cube(1, "A", {1000, 0, 0}));
  EXPECT_TRUE(scene.HasPendingChanges());
  // The cube is staged but not committed, so the trace still runs against an empty world.
  EXPECT_EQ(DistanceAhead(scene), -1.0);
  scene.Commit();
  EXPECT_FALSE(scene.HasPendingChanges());
  EXPECT_NEAR(DistanceAhead(scene), 950, 1e-3);

  // Until the next commit the cube is still met at its old place, 950 rather than 1950.
  scene.SetTransform(cube, FTransform(FVector(2000, 0, 0)));
  EXPECT_NEAR(DistanceAhead(scene), 950, 1e-3);
  scene.Commit();
  EXPECT_NEAR(DistanceAhead(scene), 1950, 1e-3);

  scene.RemoveComponent(cube);
  scene.Commit();
  EXPECT_EQ(DistanceAhead(scene), -1.0);
}

TEST(Scene, HeldSnapshotKeepsItsWorldAfterLaterCommits) {
  Scene scene;
  const ComponentId cube = scene.AddComponent(Cube(1, "A", {1000, 0, 0}));
  scene.Commit();
  // The shared pointer keeps this snapshot alive after the second commit replaces it as the
  // current one.
  const std::shared_ptr<const SceneSnapshot> before = scene.Snapshot();
  scene.RemoveComponent(cube);
  scene.Commit();

  HitResult hit;
  EXPECT_TRUE(before->TraceSingle({0, 0, 0}, {10000, 0, 0}, {}, &hit));
  EXPECT_EQ(hit.actor_name, "A");
  EXPECT_NE(before->FindComponent(cube), nullptr);
  EXPECT_EQ(scene.Snapshot()->FindComponent(cube), nullptr);
  EXPECT_GT(scene.Snapshot()->version(), before->version());
}

TEST(Scene, ScenesTracedInTurnOnOneThreadAnswerForThemselves) {
  auto first = std::make_unique<Scene>();
  Scene second;
  first->AddComponent(Cube(1, "A", {1000, 0, 0}));
  first->Commit();
  second.AddComponent(Cube(1, "A", {3000, 0, 0}));
  second.Commit();
  // The second round returns to each scene after the other was traced on this thread, so state
  // cached for one must not answer for the other.
  for (int round = 0; round < 2; ++round) {
    EXPECT_NEAR(DistanceAhead(*first), 950, 1e-3);
    EXPECT_NEAR(DistanceAhead(second), 2950, 1e-3);
  }
  // A new scene never answers with what this thread cached for a destroyed one.
  first.reset();
  // Nothing is ever added to this scene, so a hit could only come from a stale cache.
  Scene third;
  EXPECT_EQ(DistanceAhead(third), -1.0);
}

TEST(Scene, PropertyChangesReachHits) {
  Scene scene;
  const ComponentId cube = scene.AddComponent(Cube(1, "A", {1000, 0, 0}));
  scene.SetStencil(cube, 42);
  scene.SetMaterialColor(cube, FLinearColor{1.0F, 0.0F, 0.0F, 1.0F});
  scene.Commit();
  HitResult hit;
  ASSERT_TRUE(scene.TraceSingle({0, 0, 0}, {10000, 0, 0}, {}, &hit));
  EXPECT_EQ(hit.stencil, 42);
  EXPECT_EQ(hit.material_color, (FLinearColor{1.0F, 0.0F, 0.0F, 1.0F}));

  // The sphere has radius 100 around x = 1000, so the hit moves from 950 to 900.
  scene.SetShape(cube, SphereShape{100});
  scene.Commit();
  EXPECT_NEAR(DistanceAhead(scene), 900, 1e-3);

  scene.SetCollision(cube, CollisionResponses::IgnoreAll());
  scene.Commit();
  EXPECT_EQ(DistanceAhead(scene), -1.0);
}

TEST(Scene, RenderedTracesSeeVisibleComponentsWhateverTheirCollision) {
  Scene scene;
  ComponentDesc ghost = Cube(1, "Ghost", {1000, 0, 0});
  ghost.collision = CollisionResponses::IgnoreAll();
  scene.AddComponent(ghost);
  const ComponentId hidden = scene.AddComponent(Cube(2, "Hidden", {2000, 0, 0}));
  scene.SetVisible(hidden, false);
  scene.Commit();

  TraceParams rendered;
  rendered.target = TraceTarget::kRendered;
  // The ghost is visible, so a rendered trace stops at 1000 - 50 although it ignores every
  // channel. The default trace below passes it and stops at the hidden cube, 2000 - 50.
  EXPECT_NEAR(DistanceAhead(scene, rendered), 950, 1e-3);
  EXPECT_NEAR(DistanceAhead(scene), 1950, 1e-3);

  // With the ghost's actor ignored only the invisible cube is left, and a rendered trace does not
  // see it.
  rendered.ignored_actor_ids = {1};
  EXPECT_EQ(DistanceAhead(scene, rendered), -1.0);
}

TEST(Scene, RemoveActorRemovesAllItsComponents) {
  Scene scene;
  scene.AddComponent(Cube(1, "A", {1000, 0, 0}));
  scene.AddComponent(Cube(1, "A", {1500, 0, 0}));
  scene.AddComponent(Cube(2, "B", {3000, 0, 0}));
  scene.Commit();
  scene.RemoveActor(1);
  scene.Commit();
  // Had either cube of actor 1 survived, the answer would be 950 or 1450.
  EXPECT_NEAR(DistanceAhead(scene), 2950, 1e-3);
  EXPECT_TRUE(scene.Snapshot()->ActorComponents(1).empty());
  EXPECT_EQ(scene.Snapshot()->component_count(), 1U);
}

TEST(Scene, ZeroScaleComponentIsNotTracedButKeepsBounds) {
  Scene scene;
  ComponentDesc flat = Cube(1, "Flat", {1000, 0, 0});
  // Scale 0 in x flattens the cube to a sheet across the ray: no hit is expected, yet its bounds
  // stay 0 by 100 by 100.
  flat.transform.Scale3D = ToFVector(Vector3d(0, 1, 1));
  const ComponentId id = scene.AddComponent(flat);
  scene.Commit();
  EXPECT_EQ(DistanceAhead(scene), -1.0);
  ASSERT_TRUE(scene.ComponentBounds(id).has_value());
  EXPECT_EQ(scene.ComponentBounds(id)->sizes(), Vector3d(0, 100, 100));
}

TEST(Scene, BoundsOfRotatedComponentsAndActors) {
  Scene scene;
  ComponentDesc turned = Cube(1, "A", {1000, 0, 0});
  turned.transform.Rotation =
      ToFQuat(Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 4, Vector3d::UnitZ())));
  turned.transform.Scale3D = ToFVector(Vector3d(1, 1, 2));
  const ComponentId turned_id = scene.AddComponent(turned);
  ComponentDesc ball = Cube(1, "A", {0, 500, 0});
  ball.shape = SphereShape{25};
  scene.AddComponent(ball);
  ComponentDesc invisible = Cube(1, "A", {-500, 0, 0});
  invisible.collision = CollisionResponses::IgnoreAll();
  invisible.visible = false;
  scene.AddComponent(invisible);
  scene.Commit();

  const Eigen::AlignedBox3d box = *scene.ComponentBounds(turned_id);
  // Turned 45 degrees about z, the square's corners point along x and y, so it reaches 50 *
  // sqrt(2), about 70.7, from its centre. The z scale of 2 makes the half height 100.
  const double half_diagonal = 50 * std::sqrt(2.0);
  EXPECT_LT((box.min() - Vector3d(1000 - half_diagonal, -half_diagonal, -100)).norm(), 1e-9);
  EXPECT_LT((box.max() - Vector3d(1000 + half_diagonal, half_diagonal, 100)).norm(), 1e-9);

  // The actor's box covers every component, colliding or not.
  const Eigen::AlignedBox3d actor = scene.ActorBounds(1);
  // The invisible cube sets the low x at -500 - 50, the ball sets the high y at 500 + 25, and the
  // turned cube sets the other four limits.
  EXPECT_LT((actor.min() - Vector3d(-550, -half_diagonal, -100)).norm(), 1e-9);
  EXPECT_LT((actor.max() - Vector3d(1000 + half_diagonal, 525, 100)).norm(), 1e-9);

  // Queries answer unknown ids with an empty box or no value, where the setters throw.
  EXPECT_TRUE(scene.ActorBounds(99).isEmpty());
  EXPECT_FALSE(scene.ComponentBounds(12345).has_value());
}

TEST(Scene, ActorComponentsComeInCreationOrder) {
  Scene scene;
  const ComponentId first = scene.AddComponent(Cube(7, "A", {0, 0, 0}));
  // Another actor's component in between shows that the result is filtered by actor as well as
  // ordered.
  scene.AddComponent(Cube(8, "B", {0, 0, 0}));
  const ComponentId second = scene.AddComponent(Cube(7, "A", {0, 0, 0}));
  scene.Commit();
  const std::vector<const SceneComponent*> components = scene.Snapshot()->ActorComponents(7);
  ASSERT_EQ(components.size(), 2U);
  EXPECT_EQ(components[0]->id, first);
  EXPECT_EQ(components[1]->id, second);
}

TEST(Scene, RemovedIdsAreNeverReused) {
  Scene scene;
  const ComponentId first = scene.AddComponent(Cube(1, "A", {0, 0, 0}));
  // The id is retired even though its component was never committed.
  scene.RemoveComponent(first);
  EXPECT_NE(scene.AddComponent(Cube(1, "A", {0, 0, 0})), first);
}

TEST(Scene, UnknownComponentIsRejectedWithItsId) {
  Scene scene;
  const ComponentId cube = scene.AddComponent(Cube(1, "A", {0, 0, 0}));
  // Removal counts at once for later edits: without any commit, the id is already unknown to them.
  scene.RemoveComponent(cube);
  const std::string expected = "no component with id " + std::to_string(cube);
  EXPECT_THAT(
      [&] {
        scene.SetTransform(cube, FTransform());
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr(expected)));
  EXPECT_THAT(
      [&] {
        scene.RemoveComponent(cube);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr(expected)));
  EXPECT_THAT(
      [&] {
        scene.SetStencil(99, 1);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("no component with id 99")));
}

TEST(Scene, BadValuesAreRejectedAndNothingIsStaged) {
  Scene scene;
  ComponentDesc bad = Cube(1, "A", {0, 0, 0});
  // Only y is negative, so the message has to name the right axis.
  bad.shape = BoxShape{{50, -1, 50}};
  EXPECT_THAT(
      [&] {
        scene.AddComponent(bad);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("box half extent y is -1")));
  // NaN compares false with everything, so a check written as radius < 0 would let it through.
  bad.shape = SphereShape{std::nan("")};
  EXPECT_THAT(
      [&] {
        scene.AddComponent(bad);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("sphere radius is nan")));
  bad.shape = MeshShape{};
  EXPECT_THAT(
      [&] {
        scene.AddComponent(bad);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("mesh shape has no mesh")));
  // Three failed adds must leave nothing staged. This has to be checked before the valid cube
  // below is added.
  EXPECT_FALSE(scene.HasPendingChanges());

  const ComponentId cube = scene.AddComponent(Cube(1, "A", {0, 0, 0}));
  FTransform transform;
  transform.Translation.X = std::numeric_limits<float>::infinity();
  EXPECT_THAT(
      [&] {
        scene.SetTransform(cube, transform);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("location (inf, 0, 0) is not finite")));
  transform = FTransform();
  // A quaternion of length zero cannot be normalised, so it is refused rather than corrected.
  transform.Rotation = FQuat(0, 0, 0, 0);
  EXPECT_THAT(
      [&] {
        scene.SetTransform(cube, transform);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("is not a rotation")));
  EXPECT_THAT(
      [&] {
        // Zero is refused as well as negative sizes; the radius of 10 is valid, so the message
        // must name the half height.
        scene.SetShape(cube, CylinderShape{10, 0});
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("cylinder half height is 0")));
}

TEST(Scene, UnnormalisedRotationIsNormalised) {
  Scene scene;
  ComponentDesc cube = Cube(1, "A", {1000, 0, 0});
  // This is the identity at length 2; dividing by the length gives (0, 0, 0, 1), hence W = 1 in
  // the snapshot.
  cube.transform.Rotation = FQuat(0, 0, 0, 2);
  const ComponentId id = scene.AddComponent(cube);
  scene.Commit();
  EXPECT_NEAR(DistanceAhead(scene), 950, 1e-3);
  EXPECT_FLOAT_EQ(scene.Snapshot()->FindComponent(id)->desc.transform.Rotation.W, 1.0F);
}

TEST(CollisionChannel, NumbersMapToChannels) {
  EXPECT_EQ(CollisionChannelFromNumber(3), CollisionChannel::kVisibility);
  EXPECT_EQ(CollisionChannelFromNumber(4), CollisionChannel::kCamera);
  // 31 is the last valid number, and 32 and -1 below are the first ones outside on either side.
  EXPECT_EQ(static_cast<int>(CollisionChannelFromNumber(31)), 31);
  EXPECT_THAT(
      [] {
        CollisionChannelFromNumber(32);
      },
      ThrowsMessage<std::invalid_argument>(
          HasSubstr("collision channel 32 is unknown; expected 0 to 31")));
  EXPECT_THAT(
      [] {
        CollisionChannelFromNumber(-1);
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("collision channel -1")));
}

}  // namespace
}  // namespace engine::collision
