#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/collision/eigen_conversions.h"
#include "engine/collision/scene.h"
#include "engine/collision/triangle_mesh.h"

namespace engine::collision {
namespace {

using Eigen::Vector3d;

constexpr ActorId kGround = 1;
constexpr ActorId kWall = 2;
constexpr ActorId kGlass = 3;
constexpr ActorId kSlope = 4;
constexpr ActorId kTurned = 5;
constexpr ActorId kPyramid = 6;

// The slope's top face leans by this about x.
const double kSlopeAngle = M_PI / 6;

ComponentDesc Placed(ActorId actor, const std::string& name, Shape shape, const Vector3d& location,
                     const Eigen::Quaterniond& rotation = Eigen::Quaterniond::Identity()) {
  ComponentDesc desc;
  desc.actor_id = actor;
  desc.actor_name = name;
  desc.component_name = name + "Mesh";
  desc.shape = std::move(shape);
  desc.transform = FTransform(ToFQuat(rotation), ToFVector(location));
  return desc;
}

// A pyramid whose box spans 0..100 on every axis, off the mesh's origin; it collides as its
// triangles.
std::shared_ptr<const TriangleMesh> Pyramid() {
  std::vector<Eigen::Vector3f> vertices = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {0, 0, 100}};
  std::vector<TriangleMesh::Triangle> triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  return std::make_shared<const TriangleMesh>(std::move(vertices), std::move(triangles));
}

// The ground (z = 0), a wall whose near face is x = 450, a glass wall (x = -450) that lets pawns
// through, a slope, a turned box and a pyramid mesh.
class SceneShapeQueriesTest : public ::testing::Test {
 protected:
  SceneShapeQueriesTest() {
    scene_.AddComponent(Placed(kGround, "Ground", PlaneShape{{20000, 20000}}, {0, 0, 0}));
    scene_.AddComponent(Placed(kWall, "Wall", BoxShape{{50, 500, 200}}, {500, 0, 200}));
    ComponentDesc glass = Placed(kGlass, "Glass", BoxShape{{50, 500, 200}}, {-500, 0, 200});
    glass.collision.Set(CollisionChannel::kPawn, CollisionResponse::kIgnore);
    scene_.AddComponent(glass);
    scene_.AddComponent(
        Placed(kSlope, "Slope", BoxShape{{500, 500, 500}}, {0, 3000, 0},
               Eigen::Quaterniond(Eigen::AngleAxisd(kSlopeAngle, Vector3d::UnitX()))));
    scene_.AddComponent(Placed(kTurned, "Turned", BoxShape{{100, 100, 100}}, {0, -3000, 100},
                               Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 4, Vector3d::UnitZ()))));
    scene_.AddComponent(Placed(kPyramid, "Pyramid", MeshShape{Pyramid()}, {3000, 0, 0}));
    scene_.Commit();
  }

  Scene scene_;
};

const Vector3d kSlopeNormal = Eigen::AngleAxisd(kSlopeAngle, Vector3d::UnitX()) * Vector3d::UnitZ();
const SweepShape kCube = BoxShape{{50, 50, 50}};

struct SweepCase {
  const char* name;
  SweepShape shape;
  Vector3d start;
  Vector3d end;
  CollisionChannel channel;
  // The mover's answer to world-static shapes.
  CollisionResponse to_static;
  bool blocked;
  // Where the shape may go (checked within 0.1 cm) and, when blocked, the normal and actor.
  Vector3d location;
  Vector3d normal;
  ActorId actor;
  bool start_penetrating;
};

TEST_F(SceneShapeQueriesTest, SweepsStopAtTheFirstBlockingShape) {
  const CollisionChannel pawn = CollisionChannel::kPawn;
  const CollisionResponse block = CollisionResponse::kBlock;
  const SweepCase cases[] = {
      {"into the wall",
       kCube,
       {0, 0, 100},
       {1000, 0, 100},
       pawn,
       block,
       true,
       {400, 0, 100},
       -Vector3d::UnitX(),
       kWall,
       false},
      {"along the wall, touching",
       kCube,
       {400, 0, 100},
       {400, 300, 100},
       pawn,
       block,
       false,
       {400, 300, 100},
       {},
       kNoActor,
       false},
      {"away from the wall it touches",
       kCube,
       {400, 0, 100},
       {0, 0, 100},
       pawn,
       block,
       false,
       {0, 0, 100},
       {},
       kNoActor,
       false},
      {"up from 1 cm inside the ground",
       kCube,
       {0, 0, 49},
       {0, 0, 300},
       pawn,
       block,
       false,
       {0, 0, 300},
       {},
       kNoActor,
       false},
      {"down from 1 cm inside the ground",
       kCube,
       {0, 0, 49},
       {0, 0, 0},
       pawn,
       block,
       true,
       {0, 0, 49},
       Vector3d::UnitZ(),
       kGround,
       true},
      {"deeper into the wall",
       kCube,
       {420, 0, 100},
       {600, 0, 100},
       pawn,
       block,
       true,
       {420, 0, 100},
       -Vector3d::UnitX(),
       kWall,
       true},
      {"through glass that ignores pawns",
       kCube,
       {0, 0, 100},
       {-1000, 0, 100},
       pawn,
       block,
       false,
       {-1000, 0, 100},
       {},
       kNoActor,
       false},
      {"a camera into that glass",
       kCube,
       {0, 0, 100},
       {-1000, 0, 100},
       CollisionChannel::kCamera,
       block,
       true,
       {-400, 0, 100},
       Vector3d::UnitX(),
       kGlass,
       false},
      {"a mover that ignores static shapes",
       kCube,
       {0, 0, 100},
       {1000, 0, 100},
       pawn,
       CollisionResponse::kIgnore,
       false,
       {1000, 0, 100},
       {},
       kNoActor,
       false},
      {"a sphere onto the slope",
       SphereShape{40},
       {0, 3000, 1000},
       {0, 3000, 0},
       pawn,
       block,
       true,
       {0, 3000, 500 / std::cos(kSlopeAngle) + 40 / std::cos(kSlopeAngle)},
       kSlopeNormal,
       kSlope,
       false},
      {"a capsule onto the slope",
       CapsuleShape{30, 80},
       {0, 3000, 1000},
       {0, 3000, 0},
       pawn,
       block,
       true,
       {0, 3000, 500 / std::cos(kSlopeAngle) + 30 / std::cos(kSlopeAngle) + 50},
       kSlopeNormal,
       kSlope,
       false},
  };
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.name);
    SweepParams params;
    params.channel = c.channel;
    params.responses.Set(CollisionChannel::kWorldStatic, c.to_static);
    HitResult hit;
    const bool blocked =
        scene_.SweepSingle(c.shape, FTransform(ToFVector(c.start)), c.end, params, &hit);
    ASSERT_EQ(blocked, c.blocked);
    // The staged scene, here the same as the committed one, gives the very same answer.
    HitResult staged;
    ASSERT_EQ(
        scene_.SweepSingleStaged(c.shape, FTransform(ToFVector(c.start)), c.end, params, &staged),
        blocked);
    EXPECT_EQ(staged.location, hit.location);
    EXPECT_EQ(staged.time, hit.time);
    EXPECT_EQ(staged.impact_normal, hit.impact_normal);
    EXPECT_EQ(staged.component_id, hit.component_id);
    EXPECT_EQ(staged.start_penetrating, hit.start_penetrating);
    if (!blocked) {
      continue;
    }
    EXPECT_TRUE(hit.blocking_hit);
    EXPECT_LT((hit.location - c.location).norm(), 0.1) << hit.location.transpose();
    EXPECT_LE(hit.location.x(), std::max(c.start.x(), c.location.x()) + 1e-9);
    EXPECT_LT((hit.impact_normal - c.normal).norm(), 1e-3) << hit.impact_normal.transpose();
    EXPECT_EQ(hit.actor_id, c.actor);
    EXPECT_EQ(hit.start_penetrating, c.start_penetrating);
    if (c.start_penetrating) {
      EXPECT_EQ(hit.time, 0.0);
      EXPECT_GT(hit.penetration_depth, 0.5);
    }
  }
}

TEST_F(SceneShapeQueriesTest, ABlockedSweepStopsShortOfTheContact) {
  SweepParams params;
  params.channel = CollisionChannel::kPawn;
  HitResult hit;
  ASSERT_TRUE(
      scene_.SweepSingle(kCube, FTransform(FVector(0, 0, 100)), {1000, 0, 100}, params, &hit));
  EXPECT_LT(hit.location.x(), 400.0);
  EXPECT_NEAR(hit.time, hit.location.x() / 1000.0, 1e-9);
  EXPECT_NEAR(hit.distance, hit.location.x(), 1e-9);
  EXPECT_NEAR(hit.impact_point.x(), 450.0, 0.1);
  EXPECT_EQ(hit.component_name, "WallMesh");

  // The next sweep from there into the wall does not creep on.
  HitResult again;
  FTransform stopped(ToFVector(hit.location));
  ASSERT_TRUE(scene_.SweepSingle(kCube, stopped, {1000, 0, 100}, params, &again));
  EXPECT_EQ(again.time, 0.0);
  EXPECT_FALSE(again.start_penetrating);
}

TEST_F(SceneShapeQueriesTest, SweepsPassByIgnoredActorsAndRefuseBadInput) {
  SweepParams params;
  params.channel = CollisionChannel::kPawn;
  params.ignored_actor_ids = {kWall};
  HitResult hit;
  EXPECT_FALSE(
      scene_.SweepSingle(kCube, FTransform(FVector(0, 0, 100)), {1000, 0, 100}, params, &hit));
  params.ignored_actor_ids.clear();
  params.ignored_actor_names = {"Wall"};
  EXPECT_FALSE(
      scene_.SweepSingle(kCube, FTransform(FVector(0, 0, 100)), {1000, 0, 100}, params, &hit));

  params.ignored_actor_names.clear();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(
      scene_.SweepSingle(kCube, FTransform(FVector(0, 0, 100)), {nan, 0, 100}, params, &hit));
  EXPECT_FALSE(scene_.SweepSingle(BoxShape{{0, 50, 50}}, FTransform(FVector(0, 0, 100)),
                                  {1000, 0, 100}, params, &hit));
  EXPECT_FALSE(scene_.SweepSingle(CapsuleShape{50, 10}, FTransform(FVector(0, 0, 100)),
                                  {1000, 0, 100}, params, &hit));
  EXPECT_FALSE(hit.blocking_hit);
}

TEST_F(SceneShapeQueriesTest, StagedSweepsMeetChangesBeforeTheyAreCommitted) {
  SweepParams params;
  params.channel = CollisionChannel::kPawn;
  const FTransform from(FVector(0, 0, 100));
  const Vector3d to(1000, 0, 100);
  const ComponentId wall = scene_.Snapshot()->ActorComponents(kWall).front()->id;
  const std::uint64_t committed = scene_.Snapshot()->version();
  HitResult hit;

  // The wall moved 200 further: the staged sweep meets it there, the snapshot's where it was.
  scene_.SetTransform(wall, FTransform(FVector(700, 0, 200)));
  ASSERT_TRUE(scene_.SweepSingleStaged(kCube, from, to, params, &hit));
  EXPECT_NEAR(hit.location.x(), 600.0, 0.1);
  ASSERT_TRUE(scene_.SweepSingle(kCube, from, to, params, &hit));
  EXPECT_NEAR(hit.location.x(), 400.0, 0.1);

  // A new shape in the way, a shape made thinner, a shape removed, all uncommitted.
  const ComponentId post =
      scene_.AddComponent(Placed(7, "Post", BoxShape{{10, 10, 200}}, {300, 0, 200}));
  ASSERT_TRUE(scene_.SweepSingleStaged(kCube, from, to, params, &hit));
  EXPECT_NEAR(hit.location.x(), 240.0, 0.1);
  EXPECT_EQ(hit.actor_name, "Post");
  scene_.SetShape(post, BoxShape{{10, 10, 20}});  // now below the cube's path
  ASSERT_TRUE(scene_.SweepSingleStaged(kCube, from, to, params, &hit));
  EXPECT_EQ(hit.actor_id, kWall);
  scene_.RemoveComponent(wall);
  EXPECT_FALSE(scene_.SweepSingleStaged(kCube, from, to, params, &hit));
  // Names resolve against the staged actors.
  params.ignored_actor_names = {"Post"};
  scene_.SetShape(post, BoxShape{{10, 10, 200}});
  EXPECT_FALSE(scene_.SweepSingleStaged(kCube, from, to, params, &hit));
  params.ignored_actor_names.clear();
  ASSERT_TRUE(scene_.SweepSingleStaged(kCube, from, to, params, &hit));

  // Nothing was published meanwhile; the commit then agrees with the staged sweeps.
  EXPECT_EQ(scene_.Snapshot()->version(), committed);
  EXPECT_TRUE(scene_.HasPendingChanges());
  EXPECT_EQ(scene_.StagedDesc(wall), std::nullopt);
  ASSERT_TRUE(scene_.StagedDesc(post));
  EXPECT_EQ(scene_.StagedDesc(post)->actor_name, "Post");
  scene_.Commit();
  HitResult committed_hit;
  ASSERT_TRUE(scene_.SweepSingle(kCube, from, to, params, &committed_hit));
  EXPECT_EQ(committed_hit.location, hit.location);
  EXPECT_EQ(committed_hit.actor_name, "Post");
}

// Every field of two sweeps' answers, exactly.
void ExpectSameHit(bool found, const HitResult& hit, bool expected_found,
                   const HitResult& expected) {
  ASSERT_EQ(found, expected_found);
  EXPECT_EQ(hit.blocking_hit, expected.blocking_hit);
  EXPECT_EQ(hit.time, expected.time);
  EXPECT_EQ(hit.distance, expected.distance);
  EXPECT_EQ(hit.impact_point, expected.impact_point);
  EXPECT_EQ(hit.impact_normal, expected.impact_normal);
  EXPECT_EQ(hit.location, expected.location);
  EXPECT_EQ(hit.normal, expected.normal);
  EXPECT_EQ(hit.start_penetrating, expected.start_penetrating);
  EXPECT_EQ(hit.penetration_depth, expected.penetration_depth);
  EXPECT_EQ(hit.actor_id, expected.actor_id);
  EXPECT_EQ(hit.component_id, expected.component_id);
  EXPECT_EQ(hit.component_name, expected.component_name);
}

TEST_F(SceneShapeQueriesTest, PreparedSweepsAnswerAsTheSceneDoes) {
  SweepParams params;
  params.channel = CollisionChannel::kPawn;
  const FVector unit(1, 1, 1);
  const FQuat level = FQuat::Identity();
  PreparedSweep near(kCube, unit, params);
  HitResult hit;
  HitResult expected;
  // `prepared` swept from `from` to `to`, against the plain sweep with `with` (the prepared
  // sweep's own params unless given).
  const auto step = [&](PreparedSweep& prepared, const Vector3d& from, const Vector3d& to,
                        const SweepParams& with, const char* where) {
    SCOPED_TRACE(where);
    const bool found = scene_.SweepSingle(prepared, level, ToFVector(from), to, &hit);
    const bool expected_found =
        scene_.SweepSingle(kCube, FTransform(ToFVector(from)), to, with, &expected);
    ExpectSameHit(found, hit, expected_found, expected);
  };

  // Small steps towards the wall (near face x = 450) until it stops the cube: the shapes near
  // the path are looked up once in every 50 units or so, not at every step.
  for (double x = 300; x < 420; x += 4)
    step(near, {x, 0, 100}, {x + 4, 0, 100}, params, "towards the wall");
  EXPECT_LE(near.lookups(), 4u);
  EXPECT_GE(near.lookups(), 2u);
  step(near, {398, 0, 100}, {420, 0, 100}, params, "into the wall");
  EXPECT_TRUE(hit.blocking_hit);
  EXPECT_EQ(hit.actor_id, kWall);
  // Down onto the ground, and past a glass wall that lets pawns through.
  for (double z = 100; z > 40; z -= 5) step(near, {300, 0, z}, {300, 0, z - 5}, params, "down");
  step(near, {-300, 0, 100}, {-700, 0, 100}, params, "through the glass");
  EXPECT_FALSE(hit.blocking_hit);

  // The actors a prepared sweep passes by, by id or by name, and the shapes it does not block,
  // are left out of what it finds; others still stop it.
  SweepParams by_id = params;
  by_id.ignored_actor_ids = {kWall};
  SweepParams by_name = params;
  by_name.ignored_actor_names = {"Wall"};
  SweepParams blocks_nothing_static = params;
  blocks_nothing_static.responses.Set(CollisionChannel::kWorldStatic, CollisionResponse::kOverlap);
  for (const SweepParams* with : {&by_id, &by_name, &blocks_nothing_static}) {
    PreparedSweep passing(kCube, unit, *with);
    step(passing, {398, 0, 100}, {420, 0, 100}, *with, "past the wall");
    EXPECT_FALSE(hit.blocking_hit);
    step(passing, {300, 0, 60}, {300, 0, 40}, *with, "onto the ground");
    EXPECT_EQ(hit.blocking_hit, with != &blocks_nothing_static);
  }

  // A commit moves the wall: the next sweep in the same place meets it where it is now.
  const std::uint64_t before = near.lookups();
  const ComponentId wall = scene_.Snapshot()->ActorComponents(kWall).front()->id;
  scene_.SetTransform(wall, FTransform(FVector(510, 0, 200)));
  scene_.Commit();
  step(near, {398, 0, 100}, {420, 0, 100}, params, "into the moved wall");
  EXPECT_TRUE(hit.blocking_hit);
  EXPECT_NEAR(hit.location.x(), 410.0, 0.1);
  EXPECT_EQ(near.lookups(), before + 1);
  // Far away, then straight back: each is a new lookup; a copy sweeps the same, afresh.
  step(near, {3000, 0, 200}, {3000, 0, 0}, params, "onto the pyramid");
  step(near, {398, 0, 100}, {420, 0, 100}, params, "back at the wall");
  EXPECT_EQ(near.lookups(), before + 3);
  PreparedSweep copy = near;
  EXPECT_EQ(copy.lookups(), 0u);
  step(copy, {398, 0, 100}, {420, 0, 100}, params, "the copy at the wall");
  EXPECT_TRUE(hit.blocking_hit);
  // Bad input answers as it does unprepared.
  step(near, {0, 0, 100}, {0, 0, 100}, params, "no motion");
  step(near, {0, 0, 100}, {std::numeric_limits<double>::quiet_NaN(), 0, 100}, params, "not finite");
  for (const FVector& scale : {FVector(1, 0, 1), FVector(std::nan(""), 1, 1)}) {
    PreparedSweep flat(kCube, scale, params);
    EXPECT_FALSE(scene_.SweepSingle(flat, level, FVector(398, 0, 100), {420, 0, 100}, &hit));
    EXPECT_FALSE(scene_.SweepSingle(kCube, FTransform(level, FVector(398, 0, 100), scale),
                                    {420, 0, 100}, params, &expected));
  }
}

TEST(SceneSweepTieTest, OfShapesMetAtOnceTheFirstMadeStopsTheSweep) {
  // A cube touching two boxes side by side (both near faces at x = 450) and pushing into them
  // is refused by both at time 0. Made in either order, so that the shape trees differ, the first
  // made answers, on the committed and on the staged scene alike.
  for (const bool near_first : {true, false}) {
    SCOPED_TRACE(near_first);
    Scene scene;
    const double first_y = near_first ? 0 : 50;
    const double second_y = near_first ? 50 : 0;
    const ComponentId first =
        scene.AddComponent(Placed(1, "First", BoxShape{{50, 100, 100}}, {500, first_y, 100}));
    scene.AddComponent(Placed(2, "Second", BoxShape{{50, 100, 100}}, {500, second_y, 100}));
    scene.Commit();
    SweepParams params;
    params.channel = CollisionChannel::kPawn;
    const FTransform touching(FVector(400, 25, 100));
    HitResult committed;
    HitResult staged;
    ASSERT_TRUE(scene.SweepSingle(kCube, touching, {1000, 25, 100}, params, &committed));
    ASSERT_TRUE(scene.SweepSingleStaged(kCube, touching, {1000, 25, 100}, params, &staged));
    EXPECT_EQ(committed.time, 0.0);
    EXPECT_EQ(committed.component_id, first);
    EXPECT_EQ(staged.component_id, first);
  }
}

TEST_F(SceneShapeQueriesTest, BoxOverlapsFindBlockingShapes) {
  struct Case {
    const char* name;
    Vector3d centre;
    double half;
    CollisionChannel channel;
    bool overlaps;
  };
  const CollisionChannel pawn = CollisionChannel::kPawn;
  const Case cases[] = {
      {"inside the wall", {500, 0, 200}, 25, pawn, true},
      {"touching the wall", {425, 0, 200}, 25, pawn, true},
      {"just outside the wall", {424.5, 0, 200}, 25, pawn, false},
      {"glass on a channel it ignores", {-500, 0, 200}, 25, pawn, false},
      {"glass on a channel it blocks", {-500, 0, 200}, 25, CollisionChannel::kCamera, true},
      {"inside the turned box", {0, -3000 + 130, 100}, 5, pawn, true},
      {"in the turned box's bounds, outside the box", {120, -3000 + 120, 100}, 5, pawn, false},
      // A mesh collides as its triangles, not its box.
      {"in the pyramid's box, outside the pyramid", {3090, 90, 90}, 5, pawn, false},
      {"on the pyramid's slanted face", {3033.3, 33.3, 33.3}, 5, pawn, true},
      {"just outside the pyramid's box", {2990, 50, 50}, 5, pawn, false},
      {"touching the ground", {0, 0, 25}, 25, pawn, true},
      {"in open air", {0, 0, 1000}, 25, pawn, false},
      {"a zero box", {500, 0, 200}, 0, pawn, false},
      {"a negative box", {500, 0, 200}, -25, pawn, false},
      {"a box at no place", {std::numeric_limits<double>::quiet_NaN(), 0, 0}, 25, pawn, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceParams params;
    params.channel = c.channel;
    EXPECT_EQ(scene_.OverlapBlockingTest({c.centre, Vector3d::Constant(c.half)}, params),
              c.overlaps);
  }
  TraceParams ignoring;
  ignoring.channel = pawn;
  ignoring.ignored_actor_ids = {kWall};
  EXPECT_FALSE(scene_.OverlapBlockingTest({{500, 0, 200}, Vector3d::Constant(25)}, ignoring));
}

// A quad's body, 60 x 60 x 20 units, over grounds as wide as the shipped world's (400 m) at places
// across them: a plane, and a thick box as a mesh's simple collision gives. The contact's normal
// decides whether the vehicle rests or goes on through.
TEST(SceneWideGroundTest, ADropOntoAWideGroundStopsOnItFacingUpAnywhere) {
  struct Ground {
    const char* name;
    Shape shape;
    Vector3d location;
  };
  const Ground grounds[] = {
      {"plane", PlaneShape{{20000, 20000}}, {0, 0, 0}},
      {"box", BoxShape{{20000, 20000, 50}}, {0, 0, -50}},
  };
  const Vector3d places[] = {{0, 0, 0},        {400, 0, 0},       {800, 0, 0},
                             {1200, 0, 0},     {-2000, -600, 0},  {-2300, -600, 0},
                             {-2600, -600, 0}, {15000, -12000, 0}};
  struct Drop {
    const char* name;
    double from_z;
    double to_z;
  };
  // From its spawn height, from just above, and a long fall between two frames.
  const Drop drops[] = {
      {"one metre", 100, -1000}, {"from 5 mm up", 10.5, 0}, {"far", 10000, -10000}};
  const SweepShape body = BoxShape{{30, 30, 10}};
  SweepParams params;
  params.channel = CollisionChannel::kPawn;
  for (const Ground& ground : grounds) {
    Scene scene;
    scene.AddComponent(Placed(kGround, "Ground", ground.shape, ground.location));
    scene.Commit();
    for (const Vector3d& place : places) {
      for (const Drop& drop : drops) {
        SCOPED_TRACE(std::string(ground.name) + " at " + std::to_string(place.x()) + ", " +
                     std::to_string(place.y()) + ", " + drop.name);
        const Vector3d start = place + Vector3d(0, 0, drop.from_z);
        HitResult hit;
        ASSERT_TRUE(scene.SweepSingle(body, FTransform(ToFVector(start)),
                                      place + Vector3d(0, 0, drop.to_z), params, &hit));
        EXPECT_NEAR(hit.location.z(), 10, 0.05);
        EXPECT_LT((hit.normal - Vector3d::UnitZ()).norm(), 1e-3) << hit.normal.transpose();
        EXPECT_LT((hit.impact_normal - Vector3d::UnitZ()).norm(), 1e-3);
        EXPECT_NEAR(hit.impact_point.z(), 0, 0.05);
        EXPECT_FALSE(hit.start_penetrating);

        // Resting there, a further move down is refused and one up is free.
        HitResult again;
        const FTransform resting(ToFVector(hit.location));
        ASSERT_TRUE(
            scene.SweepSingle(body, resting, hit.location - Vector3d(0, 0, 50), params, &again));
        EXPECT_EQ(again.time, 0.0);
        EXPECT_LT((again.normal - Vector3d::UnitZ()).norm(), 1e-3) << again.normal.transpose();
        EXPECT_FALSE(
            scene.SweepSingle(body, resting, hit.location + Vector3d(0, 0, 50), params, &again));
      }
    }
  }
}

// An open box of 4 m: a floor and four walls 2 m tall, its inside and top open.
std::shared_ptr<const TriangleMesh> OpenBox() {
  std::vector<Eigen::Vector3f> vertices;
  std::vector<TriangleMesh::Triangle> triangles;
  const auto quad = [&](Eigen::Vector3f a, Eigen::Vector3f b, Eigen::Vector3f c,
                        Eigen::Vector3f d) {
    const auto base = static_cast<std::uint32_t>(vertices.size());
    vertices.insert(vertices.end(), {a, b, c, d});
    triangles.push_back({base, base + 1, base + 2});
    triangles.push_back({base, base + 2, base + 3});
  };
  const float h = 200, top = 200;
  quad({-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0});
  quad({-h, -h, 0}, {h, -h, 0}, {h, -h, top}, {-h, -h, top});
  quad({-h, h, 0}, {h, h, 0}, {h, h, top}, {-h, h, top});
  quad({-h, -h, 0}, {-h, h, 0}, {-h, h, top}, {-h, -h, top});
  quad({h, -h, 0}, {h, h, 0}, {h, h, top}, {h, -h, top});
  return std::make_shared<const TriangleMesh>(std::move(vertices), std::move(triangles));
}

TEST(SceneMeshCollisionTest, AMeshStopsSweepsAndOverlapsAtItsTrianglesNotItsBox) {
  Scene scene;
  // Doubled in x by the component's scale: 8 m by 4 m.
  ComponentDesc open = Placed(1, "OpenBox", MeshShape{OpenBox()}, {0, 0, 0});
  open.transform.Scale3D = FVector(2, 1, 1);
  scene.AddComponent(open);
  scene.Commit();
  SweepParams params;
  params.channel = CollisionChannel::kPawn;
  HitResult hit;
  // Down into the open top: the cube reaches the floor, well inside the box around the mesh.
  ASSERT_TRUE(scene.SweepSingle(kCube, FTransform(ToFVector(Vector3d(0, 0, 500))), {0, 0, -500},
                                params, &hit));
  EXPECT_NEAR(hit.location.z(), 50, 0.1);
  EXPECT_LT((hit.normal - Vector3d::UnitZ()).norm(), 1e-2);
  // Across the inside, towards the +x wall (at x = 400 after the scale).
  ASSERT_TRUE(scene.SweepSingle(kCube, FTransform(ToFVector(Vector3d(0, 0, 100))), {1000, 0, 100},
                                params, &hit));
  EXPECT_NEAR(hit.location.x(), 350, 0.1);
  EXPECT_LT((hit.normal + Vector3d::UnitX()).norm(), 1e-2);
  // Inside, moving about, it meets nothing.
  EXPECT_FALSE(scene.SweepSingle(kCube, FTransform(ToFVector(Vector3d(-200, 0, 100))),
                                 {200, 0, 120}, params, &hit));
  TraceParams query;
  query.channel = CollisionChannel::kPawn;
  EXPECT_FALSE(scene.OverlapBlockingTest({{0, 0, 100}, Vector3d::Constant(50)}, query));
  EXPECT_TRUE(scene.OverlapBlockingTest({{395, 0, 100}, Vector3d::Constant(10)}, query));
  // Simple line traces see the triangles too: down through the open top to the floor.
  HitResult trace;
  ASSERT_TRUE(scene.TraceSingle({100, 0, 500}, {100, 0, -500}, query, &trace));
  EXPECT_NEAR(trace.impact_point.z(), 0, 1e-3);
}

}  // namespace
}  // namespace engine::collision
