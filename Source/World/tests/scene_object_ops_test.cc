#include "Source/World/scene_object_ops.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Source/vonrel_registration.h"
#include "engine/assets/asset_registry.h"
#include "engine/framework/primitive_component.h"
#include "engine/framework/world.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace qalt {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

const char* kAssets = R"({
  "/Game/Meshes/Cube": {"class": "StaticMesh", "primitive": "box", "size": [100, 100, 100]},
  "/Game/Blueprints/BP_Box": {"class": "Blueprint", "parent": "StaticMeshActor",
    "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]}
})";

// A 1 m wall 5 m ahead of a 1 m crate tagged Box, a name ending in digits, one ending in a
// number too large for any integer type, and an actor without a root component.
const char* kLevel = R"({"actors": [
  {"class": "StaticMeshActor", "name": "Crate", "location": [0, 0, 100], "tags": ["Box"],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  {"class": "StaticMeshActor", "name": "Wall", "location": [500, 0, 100],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  {"class": "StaticMeshActor", "name": "MyCube7", "location": [0, 2000, 100],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  {"class": "StaticMeshActor", "name": "Big123456789012345678901234567890",
   "location": [0, -2000, 100],
   "components": [{"name": "StaticMeshComponent0", "mesh": "/Game/Meshes/Cube"}]},
  {"class": "Actor", "name": "Marker"}
]})";

// The NED origin sits at (100, 200, 50) engine units, 100 units per metre.
class SceneObjectOps : public ::testing::Test {
 protected:
  void SetUp() override {
    registerVonrelTypes();
    content_.Write("assets.json", kAssets);
    content_.Write("Maps/Empty.json", kLevel);
    engine_ = std::make_unique<engine::UEngine>(engine::testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    buildSceneObjectMap(world_, map_);
  }

  engine::FAssetData asset(const std::string& path) const {
    return engine_->GetAssetRegistry().GetAssetByObjectPath(path);
  }

  // The spawn body with a fixed pose; the final name, or "" when nothing was spawned.
  std::string spawn(const std::string& name, const std::string& asset_path = "/Game/Meshes/Cube",
                    bool is_blueprint = false, bool physics = false,
                    const Pose3D& pose = Pose3D(Vec3f(1, 2, -3), Quatf::Identity()),
                    const Vec3f& scale = Vec3f(1, 1, 1)) {
    std::string final_name = name;
    const bool spawned = spawnSceneObject(world_, map_, final_name, asset(asset_path),
                                          ned_.fromGlobalNed(pose), scale, physics, is_blueprint);
    return spawned ? final_name : std::string();
  }

  engine::testing::TempContent content_;
  std::unique_ptr<engine::UEngine> engine_;
  engine::UWorld* world_ = nullptr;
  SceneObjectMap map_;
  GlobalNedTransform ned_{engine::FTransform(engine::FVector(100, 200, 50)), nullptr, 100};
};

void expectPose(const Pose3D& actual, const Vec3f& position, const Quatf& orientation,
                const std::string& what) {
  EXPECT_NEAR(actual.position.x(), position.x(), 1e-4) << what;
  EXPECT_NEAR(actual.position.y(), position.y(), 1e-4) << what;
  EXPECT_NEAR(actual.position.z(), position.z(), 1e-4) << what;
  // q and -q are one rotation.
  EXPECT_NEAR(std::abs(actual.orientation.dot(orientation)), 1.0, 1e-5) << what;
}

bool allNaN(const Pose3D& pose) {
  return std::isnan(pose.position.x()) && std::isnan(pose.position.y()) &&
         std::isnan(pose.position.z()) && std::isnan(pose.orientation.w()) &&
         std::isnan(pose.orientation.x()) && std::isnan(pose.orientation.y()) &&
         std::isnan(pose.orientation.z());
}

TEST_F(SceneObjectOps, PoseAndScaleComeFromTheMapInAnyLetterCase) {
  expectPose(sceneObjectPose(world_, map_, ned_, "cRATE"), Vec3f(-1, -2, -0.5), Quatf::Identity(),
             "crate");
  // No root component: the engine origin, unturned.
  expectPose(sceneObjectPose(world_, map_, ned_, "Marker"), Vec3f(-1, -2, 0.5), Quatf::Identity(),
             "marker");
  EXPECT_TRUE(allNaN(sceneObjectPose(world_, map_, ned_, "Nothing")));
  // The tag is not a map key.
  EXPECT_TRUE(allNaN(sceneObjectPose(world_, map_, ned_, "Box")));

  EXPECT_TRUE(setSceneObjectScale(world_, map_, "crate", Vec3f(2, 3, 4)));
  EXPECT_EQ(sceneObjectScale(world_, map_, "Crate"), Vec3f(2, 3, 4));
  EXPECT_EQ(sceneObjectScale(world_, map_, "Marker"), Vec3f(1, 1, 1));
  EXPECT_EQ(sceneObjectScale(world_, map_, "Nothing"), Vec3f(0, 0, 0));
  EXPECT_FALSE(setSceneObjectScale(world_, map_, "Nothing", Vec3f(2, 2, 2)));
}

TEST_F(SceneObjectOps, ATeleportPassesTheWallASweptMoveStopsAtIt) {
  const Quatf yaw90(std::cos(M_PI / 4), 0, 0, std::sin(M_PI / 4));
  // Engine x 1000 is NED x 9 about the origin at x 100.
  const Pose3D beyond(Vec3f(9, -2, -0.5), yaw90);
  const Pose3D start(Vec3f(-1, -2, -0.5), Quatf::Identity());

  EXPECT_TRUE(setSceneObjectPose(world_, map_, ned_, "Crate", beyond, /*teleport=*/true));
  expectPose(sceneObjectPose(world_, map_, ned_, "Crate"), beyond.position, yaw90, "teleport");

  ASSERT_TRUE(setSceneObjectPose(world_, map_, ned_, "Crate", start, true));
  EXPECT_TRUE(setSceneObjectPose(world_, map_, ned_, "Crate", beyond, /*teleport=*/false));
  // The wall's near face is at x 450; the crate's centre stops half a metre short of it.
  const Pose3D stopped = sceneObjectPose(world_, map_, ned_, "Crate");
  EXPECT_NEAR(stopped.position.x(), 3.0, 0.01);

  EXPECT_FALSE(setSceneObjectPose(world_, map_, ned_, "Nothing", start, true));
}

TEST_F(SceneObjectOps, SpawnNamesFollowTheDigitsOfNamesThatContainTheRequest) {
  struct Case {
    const char* requested;
    const char* expected;
  };
  const Case cases[] = {
      {"Sphere", "Sphere"},  // no name contains it
      {"Crate", "Crate1"},   // Crate has no digits: 0 + 1
      {"Cube", "Cube8"},     // MyCube7 contains Cube
      {"Cube", "Cube9"},     // now Cube8 too
      {"Big", "Big123456789012345678901234567891"},
      {"Sphere", "Sphere1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spawn(c.requested), c.expected) << c.requested;
  }
  EXPECT_THAT(
      [&] {
        spawn("Cube(");
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("not a valid regular expression")));
}

TEST_F(SceneObjectOps, ANameHeldByAnUnpurgedActorSpawnsNothingUntilThePurge) {
  ASSERT_EQ(spawn("Ghost"), "Ghost");
  ASSERT_TRUE(destroySceneObject(world_, map_, "Ghost", {}));
  // A destroyed actor no longer counts for the suffix, yet still holds its name.
  EXPECT_EQ(spawn("Ghost"), "");
  engine_->Tick();
  EXPECT_EQ(spawn("Ghost"), "Ghost");
}

TEST_F(SceneObjectOps, SpawnedObjectsAnswerAtOnceUnderTheirName) {
  const Pose3D pose(Vec3f(1, 2, -3), Quatf(std::cos(0.3), 0, std::sin(0.3), 0));
  const std::string name = spawn("Prop", "/Game/Meshes/Cube", false, false, pose, Vec3f(2, 1, 3));
  ASSERT_EQ(name, "Prop");
  expectPose(sceneObjectPose(world_, map_, ned_, "prop"), pose.position, pose.orientation, name);
  EXPECT_EQ(sceneObjectScale(world_, map_, "Prop"), Vec3f(2, 1, 3));

  // A blueprint keeps its own scale; an asset of the other kind spawns nothing.
  const std::string blueprint =
      spawn("Boxy", "/Game/Blueprints/BP_Box", true, false, pose, Vec3f(5, 5, 5));
  ASSERT_EQ(blueprint, "Boxy");
  EXPECT_EQ(world_->FindActorByName("Boxy")->GetClass()->GetName(), "BP_Box_C");
  EXPECT_EQ(sceneObjectScale(world_, map_, "Boxy"), Vec3f(1, 1, 1));
  expectPose(sceneObjectPose(world_, map_, ned_, "Boxy"), pose.position, pose.orientation, "bp");
  EXPECT_EQ(spawn("Wrong", "/Game/Meshes/Cube", /*is_blueprint=*/true), "");
  EXPECT_EQ(spawn("Wrong", "/Game/Blueprints/BP_Box", /*is_blueprint=*/false), "");
  EXPECT_EQ(world_->FindActorByName("Wrong"), nullptr);
}

TEST_F(SceneObjectOps, SpawnedObjectsWithPhysicsFall) {
  const Pose3D high(Vec3f(0, 20, -10), Quatf::Identity());
  ASSERT_EQ(spawn("Falling", "/Game/Meshes/Cube", false, /*physics=*/true, high), "Falling");
  ASSERT_EQ(spawn("Resting", "/Game/Meshes/Cube", false, /*physics=*/false,
                  Pose3D(Vec3f(0, 30, -10), Quatf::Identity())),
            "Resting");
  EXPECT_TRUE(world_->FindActorByName("Falling")
                  ->FindComponentByClass<engine::UPrimitiveComponent>()
                  ->IsSimulatingPhysics());
  for (int frame = 0; frame < 5; ++frame) {
    engine_->Tick();
  }
  // Half a second of free fall (0.1 s frames) drops it about 1.2 m; NED z grows downwards.
  EXPECT_GT(sceneObjectPose(world_, map_, ned_, "Falling").position.z(), -9.0);
  EXPECT_FLOAT_EQ(sceneObjectPose(world_, map_, ned_, "Resting").position.z(), -10.0f);
}

TEST_F(SceneObjectOps, DestroyFindsByTagAndLeavesNoEntryBehind) {
  map_["CRATE-ALIAS"] = world_->FindActorByName("Crate");
  EXPECT_TRUE(destroySceneObject(world_, map_, "Box", {}));
  EXPECT_TRUE(allNaN(sceneObjectPose(world_, map_, ned_, "Crate")));
  EXPECT_EQ(map_.count("crate"), 0u);
  EXPECT_EQ(map_.count("crate-alias"), 0u);
  EXPECT_FALSE(destroySceneObject(world_, map_, "Crate", {}));

  // Exact names find actors the map never held; only the name given goes.
  ASSERT_EQ(spawn("Cube"), "Cube8");
  ASSERT_EQ(spawn("Cube"), "Cube9");
  map_.clear();
  EXPECT_FALSE(destroySceneObject(world_, map_, "cube9", {}));
  EXPECT_TRUE(destroySceneObject(world_, map_, "Cube9", {}));
  EXPECT_NE(world_->FindActorByName("Cube8"), nullptr);
}

TEST_F(SceneObjectOps, AVehiclePawnIsNotDestroyed) {
  const engine::AActor* wall = world_->FindActorByName("Wall");
  EXPECT_FALSE(destroySceneObject(world_, map_, "Wall", {wall}));
  EXPECT_FALSE(wall->IsPendingKill());
  expectPose(sceneObjectPose(world_, map_, ned_, "Wall"), Vec3f(4, -2, -0.5), Quatf::Identity(),
             "wall");
}

TEST_F(SceneObjectOps, TheMapNeverHandsOutAnActorDestroyedElsewhere) {
  world_->FindActorByName("Crate")->Destroy();
  EXPECT_TRUE(allNaN(sceneObjectPose(world_, map_, ned_, "Crate")));
  EXPECT_FALSE(setSceneObjectScale(world_, map_, "Crate", Vec3f(2, 2, 2)));
  engine_->Tick();
  // A newcomer of the same name, spawned by other means, is not the actor the entry meant.
  engine::FActorSpawnParameters params;
  params.Name = "Crate";
  ASSERT_NE(world_->SpawnActor(engine::AActor::StaticClass(), engine::FTransform(), params),
            nullptr);
  EXPECT_TRUE(allNaN(sceneObjectPose(world_, map_, ned_, "Crate")));
  buildSceneObjectMap(world_, map_);
  expectPose(sceneObjectPose(world_, map_, ned_, "Crate"), Vec3f(-1, -2, 0.5), Quatf::Identity(),
             "newcomer once mapped");
}

}  // namespace
}  // namespace qalt
