#include "engine/collision/rigid_body_world.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/collision/eigen_conversions.h"
#include "engine/collision/trace.h"
#include "engine/collision/triangle_mesh.h"
#include "engine/core/engine_log.h"

namespace engine::collision {
namespace {

constexpr ComponentId kGround = 1;
constexpr ComponentId kCube = 2;
constexpr double kFrame = 1.0 / 60.0;

RigidBodyDesc Ground() {
  RigidBodyDesc ground;
  ground.shape = PlaneShape{{10000, 10000}};
  return ground;
}

RigidBodyDesc Cube(const FVector& at) {
  RigidBodyDesc cube;
  cube.shape = BoxShape{{50, 50, 50}};
  cube.transform = FTransform(at);
  cube.simulated = true;
  cube.object_type = CollisionChannel::kPhysicsBody;
  return cube;
}

// A static slab, its top 50 above `at`, for bodies to land on.
constexpr ComponentId kShelf = 3;
RigidBodyDesc Shelf(const FVector& at) {
  RigidBodyDesc shelf;
  shelf.shape = BoxShape{{200, 200, 50}};
  shelf.transform = FTransform(at);
  return shelf;
}

RigidBodyWorld::BodyState StateOf(const RigidBodyWorld& world, ComponentId id) {
  for (const RigidBodyWorld::BodyState& state : world.SimulatedStates()) {
    if (state.id == id) {
      return state;
    }
  }
  ADD_FAILURE() << "no simulated body " << id;
  return {};
}

// Drops a 1 m cube from 5 m for `seconds` of 60 Hz frames; counts its landings.
FTransform Drop(double seconds, int* landings) {
  RigidBodyWorld world;
  world.SetBody(kGround, Ground());
  world.SetBody(kCube, Cube(FVector(0, 0, 500)));
  *landings = 0;
  for (int frame = 0; frame < static_cast<int>(seconds / kFrame); ++frame) {
    world.Step(kFrame);
    for (const RigidBodyWorld::Contact& contact : world.NewContacts()) {
      EXPECT_EQ(std::minmax(contact.a, contact.b), std::minmax(kGround, kCube));
      const Eigen::Vector3d up = contact.b == kGround ? contact.normal_on_b : -contact.normal_on_b;
      EXPECT_GT(up.z(), 0.99);
      ++*landings;
    }
  }
  return StateOf(world, kCube).transform;
}

TEST(RigidBodyWorld, ADroppedCubeComesToRestOnTheGroundTheSameEveryRun) {
  int landings = 0;
  const FTransform first = Drop(3.0, &landings);
  EXPECT_NEAR(first.Translation.Z, 50.0, 1.0);
  EXPECT_NEAR(first.Translation.X, 0.0, 1.0);
  EXPECT_GE(landings, 1);
  // It rests: hits came at landing (and bounces), not every frame after.
  EXPECT_LT(landings, 5);

  int again = 0;
  const FTransform second = Drop(3.0, &again);
  EXPECT_EQ(std::memcmp(&first, &second, sizeof(FTransform)), 0);
  EXPECT_EQ(again, landings);
}

TEST(RigidBodyWorld, ACubeDroppedIntoAStaticMeshLandsOnItsTrianglesInsideItsBox) {
  // A cup: a 4 m floor 1 m up and walls to 3 m, open at the top. Its box would hold the cube
  // at 3.5 m; its triangles let it down to the floor.
  std::vector<Eigen::Vector3f> vertices = {{-200, -200, 100}, {200, -200, 100},  {200, 200, 100},
                                           {-200, 200, 100},  {-200, -200, 300}, {200, -200, 300},
                                           {200, 200, 300},   {-200, 200, 300}};
  std::vector<TriangleMesh::Triangle> triangles = {{0, 1, 2}, {0, 2, 3}, {0, 1, 5}, {0, 5, 4},
                                                   {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6},
                                                   {3, 0, 4}, {3, 4, 7}};
  RigidBodyDesc cup;
  cup.shape =
      MeshShape{std::make_shared<const TriangleMesh>(std::move(vertices), std::move(triangles))};
  RigidBodyWorld world;
  world.SetBody(kGround, Ground());
  world.SetBody(3, cup);
  world.SetBody(kCube, Cube(FVector(0, 0, 500)));
  for (int frame = 0; frame < static_cast<int>(3.0 / kFrame); ++frame) world.Step(kFrame);
  EXPECT_NEAR(StateOf(world, kCube).transform.Translation.Z, 150.0, 1.5);
}

// A step that would leave a body far beyond what the world takes (flung at 1e30 cm/s, or pushed
// out of a box 1e30 times its size) leaves it where it last was sane, at rest, and warns once
// for that body; a body the fault does not reach falls on as before.
TEST(RigidBodyWorld, ABodyAStepLeavesNotSaneIsPutBackAtRest) {
  struct Case {
    const char* name;
    Eigen::Vector3d velocity;
    bool inside_giant;
    int faulted;  // the giant box holds both cubes
  };
  const Case cases[] = {
      {"flung", {1e30, 0, 0}, false, 1},
      {"spun", {0, 0, 0}, false, 1},
      {"pushed out of a giant box", {0, 0, 0}, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int warnings = 0;
    const int sink = AddLogSink([&](const FLogLine& line) {
      warnings += line.verbosity == ELogVerbosity::Warning ? 1 : 0;
    });
    RigidBodyWorld world;
    world.SetBody(kGround, Ground());
    world.SetBody(kCube, Cube(FVector(0, 0, 500)));
    constexpr ComponentId kOther = 3;
    world.SetBody(kOther, Cube(FVector(1000, 0, 500)));
    world.Step(kFrame);
    const FTransform before = StateOf(world, kCube).transform;
    if (c.inside_giant) {
      RigidBodyDesc giant;
      giant.shape = BoxShape{{50, 50, 50}};
      giant.transform = FTransform(FVector(0, 0, 500));
      giant.transform.Scale3D = FVector(1e30, 1e30, 1e30);
      world.SetBody(4, giant);
    } else if (c.velocity.isZero()) {
      world.SetVelocities(kCube, Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 1e30, 0));
    } else {
      world.SetVelocities(kCube, c.velocity, Eigen::Vector3d::Zero());
    }
    for (int frame = 0; frame < 30; ++frame) {
      world.Step(kFrame);
      const RigidBodyWorld::BodyState state = StateOf(world, kCube);
      ASSERT_TRUE(IsTraceablePoint(ToEigen(state.transform.Translation))) << frame;
      ASSERT_LE(state.linear_velocity.cwiseAbs().maxCoeff(), RigidBodyWorld::kMaxSpeed);
      ASSERT_LE(state.angular_velocity.cwiseAbs().maxCoeff(), RigidBodyWorld::kMaxAngularSpeed);
    }
    const RigidBodyWorld::BodyState after = StateOf(world, kCube);
    EXPECT_NEAR(after.transform.Translation.X, before.Translation.X, 1.0);
    EXPECT_NEAR(after.transform.Translation.Y, before.Translation.Y, 1.0);
    EXPECT_EQ(warnings, c.faulted);
    if (c.faulted == 1) {
      EXPECT_LT(StateOf(world, kOther).transform.Translation.Z, 495);
    }
    RemoveLogSink(sink);
  }
}

TEST(RigidBodyWorld, SetVelocitiesReplaceTheBodysOwn) {
  RigidBodyWorld world;
  RigidBodyDesc floating = Cube(FVector(0, 0, 500));
  floating.gravity = false;
  world.SetBody(kCube, floating);
  world.SetVelocities(kCube, {0, 0, -300}, Eigen::Vector3d::Zero());
  world.SetVelocities(kCube, {100, 0, 0}, Eigen::Vector3d::Zero());
  for (int frame = 0; frame < 60; ++frame) world.Step(kFrame);
  const RigidBodyWorld::BodyState state = StateOf(world, kCube);
  EXPECT_NEAR(state.transform.Translation.X, 100.0, 0.5);
  EXPECT_NEAR(state.transform.Translation.Z, 500.0, 1e-3);
  EXPECT_NEAR(state.linear_velocity.x(), 100.0, 1e-3);
}

TEST(RigidBodyWorld, AFrozenBodyStaysWhereItIs) {
  RigidBodyWorld world;
  world.SetBody(kGround, Ground());
  world.SetBody(kCube, Cube(FVector(0, 0, 500)));
  for (int frame = 0; frame < 20; ++frame) world.Step(kFrame);
  RigidBodyDesc frozen = Cube(StateOf(world, kCube).transform.Translation);
  frozen.simulated = false;
  world.SetBody(kCube, frozen);
  for (int frame = 0; frame < 60; ++frame) world.Step(kFrame);
  EXPECT_TRUE(world.SimulatedStates().empty());
  EXPECT_TRUE(world.NewContacts().empty());

  // Switched back on, it falls from there with no speed of its own.
  RigidBodyDesc falling = frozen;
  falling.simulated = true;
  world.SetBody(kCube, falling);
  world.Step(kFrame);
  EXPECT_LT(StateOf(world, kCube).transform.Translation.Z, frozen.transform.Translation.Z);
  EXPECT_GT(StateOf(world, kCube).linear_velocity.z(), -50.0);
}

// A step refreshes the bounds of the simulated bodies only: a static one moved between steps
// must still be met where it now is, and no longer where it was.
TEST(RigidBodyWorld, AStaticBodyMovedBetweenStepsIsMetWhereItNowIs) {
  RigidBodyWorld world;
  world.SetBody(kGround, Ground());
  RigidBodyDesc shelf = Shelf(FVector(0, 0, -5000));
  world.SetBody(kShelf, shelf);
  world.SetBody(kCube, Cube(FVector(0, 0, 1000)));
  for (int frame = 0; frame < 5; ++frame) world.Step(kFrame);
  // Under the falling cube, its top at 3 m.
  shelf.transform = FTransform(FVector(0, 0, 250));
  world.SetBody(kShelf, shelf);
  for (int frame = 0; frame < 120; ++frame) world.Step(kFrame);
  EXPECT_NEAR(StateOf(world, kCube).transform.Translation.Z, 350.0, 1.5);
  // Taken away, it holds nothing: the cube falls on to the ground.
  shelf.transform = FTransform(FVector(5000, 0, 250));
  world.SetBody(kShelf, shelf);
  for (int frame = 0; frame < 120; ++frame) world.Step(kFrame);
  EXPECT_NEAR(StateOf(world, kCube).transform.Translation.Z, 50.0, 1.0);
  EXPECT_EQ(world.SimulatedStates().size(), 1U);
}

// Frames with only static bodies, moved between them (drones flying over a world with nothing
// simulated), leave each where it was put last: a body simulated later meets them there.
TEST(RigidBodyWorld, StaticBodiesMovedWhileNothingIsSimulatedAreMetWhereTheyNowAre) {
  RigidBodyWorld world;
  world.SetBody(kGround, Ground());
  RigidBodyDesc shelf = Shelf(FVector(3000, 0, 250));
  for (int frame = 0; frame < 30; ++frame) {
    shelf.transform = FTransform(FVector(3000 - 100 * frame, 0, 250));
    world.SetBody(kShelf, shelf);
    world.Step(kFrame);
    EXPECT_TRUE(world.NewContacts().empty());
  }
  // Under the cube at last, its top at 3 m.
  shelf.transform = FTransform(FVector(0, 0, 250));
  world.SetBody(kShelf, shelf);
  for (int frame = 0; frame < 10; ++frame) world.Step(kFrame);
  world.SetBody(kCube, Cube(FVector(0, 0, 600)));
  std::vector<ComponentId> met;
  for (int frame = 0; frame < 120; ++frame) {
    world.Step(kFrame);
    for (const RigidBodyWorld::Contact& contact : world.NewContacts())
      met.push_back(contact.a == kCube ? contact.b : contact.a);
  }
  EXPECT_NEAR(StateOf(world, kCube).transform.Translation.Z, 350.0, 1.5);
  ASSERT_FALSE(met.empty());
  EXPECT_EQ(met.front(), kShelf);

  // The cube gone and the shelf moved away while nothing is simulated, a new cube falls past
  // where the shelf was, on to the ground.
  world.RemoveBody(kCube);
  shelf.transform = FTransform(FVector(5000, 0, 250));
  world.SetBody(kShelf, shelf);
  for (int frame = 0; frame < 10; ++frame) {
    world.Step(kFrame);
    EXPECT_TRUE(world.NewContacts().empty());
  }
  world.SetBody(kCube, Cube(FVector(0, 0, 600)));
  for (int frame = 0; frame < 120; ++frame) world.Step(kFrame);
  EXPECT_NEAR(StateOf(world, kCube).transform.Translation.Z, 50.0, 1.0);
}

// Static bodies moved while nothing is simulated, then changed in every other way the world
// knows: each change finds them where they were put last.
TEST(RigidBodyWorld, StaticBodiesMovedWhileNothingIsSimulatedAreWhereTheyNowAreForEveryChange) {
  struct Case {
    const char* what;
    // Changes the world after the shelf's moves; true when the cube should rest on the shelf.
    std::function<bool(RigidBodyWorld&, RigidBodyDesc& shelf)> change;
  };
  constexpr ComponentId kOther = 4;
  const Case cases[] = {
      {"a cube dropped on it",
       [](RigidBodyWorld& world, RigidBodyDesc&) {
         world.SetBody(kCube, Cube(FVector(0, 0, 600)));
         return true;
       }},
      {"another body moved with it, removed while it waits",
       [](RigidBodyWorld& world, RigidBodyDesc&) {
         world.RemoveBody(kOther);
         world.SetBody(kCube, Cube(FVector(0, 0, 600)));
         return true;
       }},
      {"the shelf itself simulated, landing on the ground",
       [](RigidBodyWorld& world, RigidBodyDesc& shelf) {
         shelf.simulated = true;
         world.SetBody(kShelf, shelf);
         world.SetBody(kCube, Cube(FVector(3000, 0, 600)));
         return false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RigidBodyWorld world;
    world.SetBody(kGround, Ground());
    RigidBodyDesc shelf = Shelf(FVector(3000, 0, 250));
    RigidBodyDesc other = Shelf(FVector(-3000, 0, 250));
    world.SetBody(kShelf, shelf);
    world.SetBody(kOther, other);
    world.Step(kFrame);
    // Many moves a frame, one of them under the cube to come, the last one back.
    for (int frame = 0; frame < 10; ++frame) {
      for (double x : {3000.0 - 300 * frame, 0.0, 2000.0 - 200 * frame}) {
        shelf.transform = FTransform(FVector(x, 0, 250));
        world.SetBody(kShelf, shelf);
        other.transform = FTransform(FVector(-x, 500, 250));
        world.SetBody(kOther, other);
      }
      world.Step(kFrame);
    }
    shelf.transform = FTransform(FVector(0, 0, 250));
    world.SetBody(kShelf, shelf);
    const bool on_shelf = c.change(world, shelf);
    for (int frame = 0; frame < 120; ++frame) world.Step(kFrame);
    EXPECT_NEAR(StateOf(world, kCube).transform.Translation.Z, on_shelf ? 350.0 : 50.0, 1.5);
    if (!on_shelf) {
      // The shelf fell from where it was put last, not from where it was first placed.
      const FTransform fallen = StateOf(world, kShelf).transform;
      EXPECT_NEAR(fallen.Translation.X, 0.0, 1.0);
      EXPECT_NEAR(fallen.Translation.Z, 50.0, 1.5);
    }
  }
}

TEST(RigidBodyWorld, BodiesMeetOnlyWhenEachBlocksTheOther) {
  struct Case {
    const char* name;
    CollisionResponse cube_to_static;
    CollisionResponse ground_to_physics;
    bool rests;
  };
  const Case cases[] = {
      {"both block", CollisionResponse::kBlock, CollisionResponse::kBlock, true},
      {"the cube ignores the ground", CollisionResponse::kIgnore, CollisionResponse::kBlock, false},
      {"the ground overlaps the cube", CollisionResponse::kBlock, CollisionResponse::kOverlap,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RigidBodyWorld world;
    RigidBodyDesc ground = Ground();
    ground.responses.Set(CollisionChannel::kPhysicsBody, c.ground_to_physics);
    world.SetBody(kGround, ground);
    RigidBodyDesc cube = Cube(FVector(0, 0, 100));
    cube.responses.Set(CollisionChannel::kWorldStatic, c.cube_to_static);
    world.SetBody(kCube, cube);
    for (int frame = 0; frame < 60; ++frame) world.Step(kFrame);
    EXPECT_EQ(StateOf(world, kCube).transform.Translation.Z > 40.0F, c.rests);
  }
}

TEST(RigidBodyWorld, ShapesWithoutSimpleCollisionOrPlaceGetNoBody) {
  RigidBodyWorld world;
  RigidBodyDesc flat = Cube(FVector(0, 0, 100));
  flat.transform.Scale3D = FVector(1, 0, 1);
  EXPECT_FALSE(world.SetBody(kCube, flat));
  EXPECT_FALSE(world.HasBody(kCube));
  RigidBodyDesc lost = Cube(FVector(0, 0, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(world.SetBody(kCube, lost));
  EXPECT_FALSE(world.HasBody(kCube));
  world.Step(kFrame);
  EXPECT_TRUE(world.SimulatedStates().empty());
}

// A cube resting on the ground stands while its centre of mass is over its base and tips over
// when moved past its edge; where it stands, the component stays where it was put.
TEST(RigidBodyWorld, AMovedCentreOfMassTipsTheCubeOnlyPastItsBase) {
  struct Case {
    double offset_x;
    bool tips;
  };
  for (const Case& c : {Case{0.0, false}, Case{40.0, false}, Case{65.0, true}}) {
    SCOPED_TRACE(c.offset_x);
    RigidBodyWorld world;
    world.SetBody(kGround, Ground());
    RigidBodyDesc cube = Cube(FVector(0, 0, 50));
    cube.centre_of_mass_offset = Eigen::Vector3d(c.offset_x, 0, 0);
    cube.mass_kg = 20.0;
    cube.inertia_scale = Eigen::Vector3d(1.0, 1.5, 1.0);
    world.SetBody(kCube, cube);
    for (int frame = 0; frame < 180; ++frame) world.Step(kFrame);
    const FTransform at = StateOf(world, kCube).transform;
    const double tilt = std::acos(std::clamp<double>(at.Rotation.GetUpVector().Z, -1.0, 1.0));
    if (c.tips) {
      EXPECT_GT(tilt, 1.0);
      EXPECT_GT(at.Translation.X, 20.0f);
    } else {
      EXPECT_LT(tilt, 1e-3);
      EXPECT_NEAR(at.Translation.X, 0.0f, 0.1f);
      EXPECT_NEAR(at.Translation.Z, 50.0f, 1.0f);
    }
  }
}

}  // namespace
}  // namespace engine::collision
