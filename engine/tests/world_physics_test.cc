/*
 * Runs an engine on an empty level in fixed steps and checks what rigid-body simulation does to a
 * cube above a ground plane. The fixture writes the content, starts the engine and spawns both
 * bodies as actors that record their hits. A test then switches simulation on for the cube,
 * advances time through RunFor, and reads back locations, velocities, recorded hits or the list of
 * simulated bodies. Expected values come from simple motion formulas, with tolerances for the
 * stepping.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/assets/data_assets.h"
#include "engine/assets/static_mesh.h"
#include "engine/framework/game_framework.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"
#include "engine/runtime/engine.h"
#include "engine/tests/hit_recorder.h"
#include "engine/tests/test_content.h"

namespace engine {
namespace {

constexpr double kFrame = 1.0 / 60.0;

using testing::AHitRecorder;

// A 100 m ground plane and a 1 m cube above it, stepped at 60 frames a second.
class WorldPhysicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.Write("assets.json", testing::kBasicAssets);
    content_.Write("Maps/Empty.json", testing::kEmptyLevel);
    engine_ =
        std::make_unique<UEngine>(testing::TestEngineConfig(content_.Root(), "Empty", kFrame));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
    ground_ = Spawn("Ground", "/Game/Meshes/Plane", FVector(0, 0, 0));
    ground_->SetActorScale3D(FVector(100, 100, 1));
    // Lengths are in centimetres: the cube's centre starts at 500 and comes to rest at 50, half
    // its height.
    cube_ = Spawn("Cube", "/Game/Meshes/Cube", FVector(0, 0, 500));
    cube_mesh_ = cube_->GetStaticMeshComponent();
  }

  AHitRecorder* Spawn(const std::string& name, const std::string& mesh, const FVector& at) {
    FActorSpawnParameters params;
    params.Name = name;
    auto* actor =
        Cast<AHitRecorder>(world_->SpawnActor(AHitRecorder::StaticClass(), FTransform(at), params));
    actor->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>(mesh));
    return actor;
  }

  void RunFor(double seconds) {
    // Adding 0.5 rounds to the nearest frame, so a quotient just under a whole number does not
    // lose a tick; 0.5 s makes 30 ticks.
    for (int frame = 0; frame < static_cast<int>(seconds / kFrame + 0.5); ++frame) engine_->Tick();
  }

  // Declared before engine_ and therefore destroyed after it, so the content outlives the engine
  // that reads it.
  testing::TempContent content_;
  std::unique_ptr<UEngine> engine_;
  UWorld* world_ = nullptr;
  AHitRecorder* ground_ = nullptr;
  AHitRecorder* cube_ = nullptr;
  UStaticMeshComponent* cube_mesh_ = nullptr;
};

TEST_F(WorldPhysicsTest, ASimulatedCubeFallsRestsAndReportsItsLanding) {
  cube_mesh_->SetSimulatePhysics(true);
  // Falling 450 at 980 per second squared takes about 0.96 s, which leaves some 2 s to settle.
  RunFor(3.0);
  EXPECT_NEAR(cube_->GetActorLocation().Z, 50.0f, 1.0f);
  EXPECT_NEAR(cube_->GetVelocity().Z, 0.0f, 1.0f);

  ASSERT_FALSE(cube_->hits.empty());
  // Resting contact must not report every frame, which would add up to over a hundred hits.
  EXPECT_LT(cube_->hits.size(), 5u);
  const AHitRecorder::Hit& landing = cube_->hits[0];
  EXPECT_EQ(landing.my_comp, cube_mesh_);
  EXPECT_EQ(landing.other, ground_);
  EXPECT_EQ(landing.other_comp, ground_->GetStaticMeshComponent());
  EXPECT_TRUE(landing.self_moved);
  EXPECT_GT(landing.normal.Z, 0.99f);
  // Both actors hear of each contact, with opposite normals: up for the cube, down for the ground.
  // Only the cube counts as having moved.
  ASSERT_EQ(ground_->hits.size(), cube_->hits.size());
  EXPECT_FALSE(ground_->hits[0].self_moved);
  EXPECT_EQ(ground_->hits[0].other, cube_);
  EXPECT_LT(ground_->hits[0].normal.Z, -0.99f);

  // Traces see the cube where physics put it.
  FHitResult hit;
  ASSERT_TRUE(world_->LineTraceSingleByChannel(hit, {0, 0, 1000}, {0, 0, -10}, ECC_Visibility));
  EXPECT_EQ(hit.GetActor(), cube_);
  EXPECT_NEAR(hit.ImpactPoint.Z, 100.0f, 1.0f);
}

TEST_F(WorldPhysicsTest, WorldSettingsGravityPullsSimulatedBodies) {
  world_->GetWorldSettings()->GlobalGravityZ = -490.0f;
  cube_mesh_->SetSimulatePhysics(true);
  // The fall is 61.25, which leaves the cube at 438.75, well clear of the ground. A pull of 980
  // would put it at 377.5.
  RunFor(0.5);
  // z = 500 - g t^2 / 2, to within the steps' integration error.
  EXPECT_NEAR(cube_->GetActorLocation().Z, 500.0f - 0.5f * 490.0f * 0.25f, 2.0f);
}

TEST_F(WorldPhysicsTest, VelocitiesSetReplaceAndSwitchingOffFreezes) {
  cube_mesh_->SetEnableGravity(false);
  cube_mesh_->SetSimulatePhysics(true);
  cube_mesh_->SetPhysicsLinearVelocity(FVector(0, 0, -300));
  // This replaces the velocity set just before; if the two added up, the cube would sink by 300 in
  // the second.
  cube_mesh_->SetPhysicsLinearVelocity(FVector(120, 0, 0));
  RunFor(1.0);
  EXPECT_NEAR(cube_->GetActorLocation().X, 120.0f, 1.0f);
  EXPECT_NEAR(cube_->GetActorLocation().Z, 500.0f, 0.01f);
  EXPECT_NEAR(cube_mesh_->GetPhysicsLinearVelocity().X, 120.0f, 0.01f);

  // The cube is still moving at 120 here, so any leftover motion would show as a changed location.
  cube_mesh_->SetSimulatePhysics(false);
  const FVector frozen = cube_->GetActorLocation();
  RunFor(1.0);
  EXPECT_EQ(cube_->GetActorLocation(), frozen);
  EXPECT_TRUE(world_->GetCollisionScene().GetRigidBodies().SimulatedStates().empty());
}

TEST_F(WorldPhysicsTest, ARemovedCubeLeavesTheDynamics) {
  cube_mesh_->SetSimulatePhysics(true);
  // A few ticks with the body simulated, so that Destroy removes one already in motion.
  RunFor(0.1);
  cube_->Destroy();
  RunFor(0.1);
  EXPECT_TRUE(world_->GetCollisionScene().GetRigidBodies().SimulatedStates().empty());
}

// The cube, resting on the ground, is pushed along it at 3 m/s; how far it slides in a second
// shows the friction of the surface it was given.
TEST_F(WorldPhysicsTest, APhysicalMaterialOverrideSetsHowFarABodySlides) {
  auto* slippery = LoadObject<UPhysicalMaterial>("/Game/Data/Slippery");
  ASSERT_NE(slippery, nullptr);
  UPhysicalMaterial grippy;
  grippy.Friction = 1.0f;
  grippy.Restitution = 0.0f;
  const auto slide = [&](UPhysicalMaterial* material) {
    // Simulation is off while the cube is put back at the start, so each slide begins from the
    // same state.
    cube_mesh_->SetSimulatePhysics(false);
    cube_->SetActorLocationAndRotation(FVector(0, 0, 50), FRotator(0, 0, 0));
    cube_mesh_->SetPhysicsLinearVelocity(FVector(0, 0, 0));
    cube_mesh_->SetPhysMaterialOverride(material);
    cube_mesh_->SetSimulatePhysics(true);
    // Lets the cube settle on the ground before it is pushed.
    RunFor(0.5);
    cube_mesh_->SetPhysicsLinearVelocity(FVector(300, 0, 0));
    RunFor(1.0);
    return cube_->GetActorLocation().X;
  };
  // Friction 0.1 against the ground's default 0.5 decelerates ~0.05 g: about 2.8 m in the
  // second; the default pair (0.25 g) takes it ~1.8 m in the second, friction 1.0 (0.5 g) in ~0.9
  // m.
  const float on_slippery = slide(slippery);
  const float on_default = slide(nullptr);
  const float on_grippy = slide(&grippy);
  // The friction of a pair is the product of the two. The slides come to 300 - 49 / 2 = 275.5 and
  // 300 - 245 / 2 = 177.5, while at 490 the cube stops after 0.61 s, having gone 300 * 300 / 980 =
  // 91.8.
  EXPECT_NEAR(on_slippery, 275.0f, 15.0f);
  EXPECT_NEAR(on_default, 177.0f, 15.0f);
  EXPECT_NEAR(on_grippy, 92.0f, 15.0f);

  // A body already sliding takes a new surface at once.
  cube_mesh_->SetPhysMaterialOverride(slippery);
  // The last slide ended at a standstill, so the cube needs a new push.
  cube_mesh_->SetPhysicsLinearVelocity(FVector(300, 0, 0));
  RunFor(0.2);
  const float before = cube_->GetActorLocation().X;
  cube_mesh_->SetPhysMaterialOverride(&grippy);
  RunFor(1.0);
  // In 0.2 s on the slippery surface the speed drops from 300 to about 290, which shortens the
  // stopping distance from 91.8 to about 86; hence the 6 taken off.
  EXPECT_NEAR(cube_->GetActorLocation().X - before, 300.0f * 300.0f / (2 * 490.0f) - 6.0f, 20.0f);
  EXPECT_NEAR(cube_mesh_->GetPhysicsLinearVelocity().X, 0.0f, 1.0f);
  EXPECT_EQ(cube_mesh_->GetPhysMaterialOverride(), &grippy);
}

}  // namespace
}  // namespace engine
