/*
 * Tests that traces and swept moves through a world agree with its actors as they are spawned,
 * moved, changed and destroyed. The fixture starts an engine on a small temporary content folder;
 * tests act on actors and components, then read the result through the world's trace calls or from
 * the collision scene beneath. That scene has two sides: a move is staged at once and the world's
 * own sweeps meet it, while the snapshot that other threads trace changes when the engine ticks.
 * Tests of the snapshot therefore tick first. The last test uses the project's own level instead
 * of the fixture.
 */
#include "engine/framework/world_scene.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/assets/material.h"
#include "engine/assets/static_mesh.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/render/scene_surface.h"
#include "engine/runtime/engine.h"
#include "engine/tests/hit_recorder.h"
#include "engine/tests/test_content.h"

namespace engine {
namespace {

using testing::AHitRecorder;

class WorldSceneTest : public ::testing::Test {
 protected:
  // The assets and the level are written before the engine starts on their folder. A failed
  // assertion here keeps the test body from running, so tests use world_ without a check.
  void SetUp() override {
    content_.Write("assets.json", testing::kBasicAssets);
    content_.Write("Maps/Empty.json", testing::kEmptyLevel);
    engine_ = std::make_unique<UEngine>(testing::TestEngineConfig(content_.Root()));
    ASSERT_TRUE(engine_->Start());
    world_ = engine_->GetWorld();
  }

  // cls must be AStaticMeshActor or derive from it, as AHitRecorder does, because the result of
  // the cast is used unchecked. The cube reaches 50 units from its centre at scale 1, and the
  // positions expected below follow from that.
  AStaticMeshActor* SpawnCube(const std::string& name, const FVector& at,
                              UClass* cls = AStaticMeshActor::StaticClass()) {
    FActorSpawnParameters params;
    params.Name = name;
    auto* cube = Cast<AStaticMeshActor>(world_->SpawnActor(cls, FTransform(at), params));
    cube->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>("/Game/Meshes/Cube"));
    cube->GetStaticMeshComponent()->SetCustomDepthStencilValue(42);
    return cube;
  }

  // A trace straight down through x, y.
  bool Down(float x, float y, FHitResult& hit,
            const FCollisionQueryParams& params = FCollisionQueryParams()) {
    return world_->LineTraceSingleByChannel(hit, {x, y, 1000}, {x, y, -1000}, ECC_Visibility,
                                            params);
  }

  testing::TempContent content_;
  // Declared after content_, so it is destroyed first and the folder outlives the engine started
  // on it.
  std::unique_ptr<UEngine> engine_;
  UWorld* world_ = nullptr;
};

TEST_F(WorldSceneTest, TracesFollowSpawnMoveAndDestroy) {
  AStaticMeshActor* cube = SpawnCube("Cube", {0, 0, 0});
  FHitResult hit;
  ASSERT_TRUE(Down(0, 0, hit));
  EXPECT_EQ(hit.GetActor(), cube);
  EXPECT_EQ(hit.GetComponent(), cube->GetStaticMeshComponent());
  EXPECT_EQ(hit.GetComponent()->GetCustomDepthStencilValue(), 42);
  EXPECT_TRUE(hit.ImpactPoint.Equals({0, 0, 50}, 1e-3f));
  EXPECT_TRUE(hit.ImpactNormal.Equals({0, 0, 1}, 1e-3f));
  EXPECT_NEAR(hit.Distance, 950.0f, 1e-2f);

  // Both changes must reach the scene with no tick between. At scale 4 the half height is 50 * 4 =
  // 200, which is where the top is expected.
  cube->SetActorLocation({500, 0, 0});
  cube->SetActorScale3D({1, 1, 4});
  EXPECT_FALSE(Down(0, 0, hit));
  ASSERT_TRUE(Down(500, 0, hit));
  EXPECT_NEAR(hit.ImpactPoint.Z, 200.0f, 1e-2f);

  // Taken out of the scene and put back, it is found and moved as a new component.
  UStaticMeshComponent* mesh = cube->GetStaticMeshComponent();
  mesh->UnregisterComponent();
  EXPECT_FALSE(Down(500, 0, hit));
  EXPECT_EQ(world_->GetCollisionScene().IdOf(mesh), collision::kNoComponent);
  mesh->RegisterComponent();
  cube->SetActorLocation({-500, 0, 0});
  EXPECT_FALSE(Down(500, 0, hit));
  ASSERT_TRUE(Down(-500, 0, hit));
  EXPECT_EQ(hit.GetComponent(), mesh);

  cube->Destroy();
  // hit still holds the last success, so a miss has to reset it: no blocking hit, and Time 1 for a
  // line that ran to its end.
  EXPECT_FALSE(Down(-500, 0, hit));
  EXPECT_FALSE(hit.bBlockingHit);
  EXPECT_FLOAT_EQ(hit.Time, 1.0f);
}

// Every move describes the component again, reusing the surface it made last while its
// materials, mesh and the surfaces' revision stay: what the scene holds after a move must be what
// the materials make now.
TEST_F(WorldSceneTest, AMovedComponentsSurfaceIsWhatItsMaterialsMakeNow) {
  AStaticMeshActor* cube = SpawnCube("Painted", {0, 0, 0});
  UStaticMeshComponent* mesh = cube->GetStaticMeshComponent();
  FWorldCollisionScene& scene = world_->GetCollisionScene();
  const collision::ComponentId id = scene.IdOf(mesh);
  auto* paint = UMaterialInstanceDynamic::Create(mesh->GetMaterial(0), cube);
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps build on each other: paint goes to slot 0, turns blue, goes to slot 1 as well, then
  // leaves slot 0. Moves without a change allow the last surface to be reused; the material
  // changes check that it is not reused too long.
  const Step steps[] = {
      {"a first move", [] {}},
      {"a move alone", [] {}},
      {"a material given to slot 0",
       [&] {
         mesh->SetMaterial(0, paint);
       }},
      {"that material's colour changed",
       [&] {
         paint->SetVectorParameterValue("BaseColor", FLinearColor(0, 0, 1, 1));
       }},
      {"another move alone", [] {}},
      {"a second slot",
       [&] {
         mesh->SetMaterial(1, paint);
       }},
      {"slot 0 given back to the mesh's own",
       [&] {
         mesh->SetMaterial(0, nullptr);
       }},
      {"an unrelated surface change",
       [] {
         UMaterialInstanceDynamic::Create(nullptr, nullptr)->SetScalarParameterValue("R", 1);
       }},
  };
  std::shared_ptr<const FComponentSurface> staged;
  float x = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    cube->SetActorLocation({x += 10, 0, 0});
    staged = scene.GetScene().StagedDesc(id)->surface;
    ASSERT_NE(staged, nullptr);
    // Compares contents with a surface made afresh, not pointers, so a reused surface and a
    // rebuilt one both pass if they are right.
    EXPECT_TRUE(*staged == *MakeComponentSurface(*mesh, nullptr));
  }
  // Slot 0 is back on the mesh's own red, while slot 1 still holds paint, already blue when it was
  // given.
  ASSERT_EQ(staged->materials.size(), 2U);
  EXPECT_TRUE((staged->materials[0].base_color == Eigen::Array3f(1, 0, 0)).all());
  EXPECT_TRUE((staged->materials[1].base_color == Eigen::Array3f(0, 0, 1)).all());
}

// The high cube spans 250 to 350 and the low one -50 to 50, so a line down reaches the low one
// when the high one is left out, first by the query's ignored actor and then by its response to
// the channel.
TEST_F(WorldSceneTest, IgnoredActorsAndChannelResponsesAreHonoured) {
  AStaticMeshActor* low = SpawnCube("Low", {0, 0, 0});
  AStaticMeshActor* high = SpawnCube("High", {0, 0, 300});
  FHitResult hit;
  ASSERT_TRUE(Down(0, 0, hit));
  EXPECT_EQ(hit.GetActor(), high);
  ASSERT_TRUE(Down(0, 0, hit, FCollisionQueryParams("Test", false, high)));
  EXPECT_EQ(hit.GetActor(), low);
  high->GetStaticMeshComponent()->SetCollisionResponseToChannel(ECC_Visibility, ECR_Ignore);
  ASSERT_TRUE(Down(0, 0, hit));
  EXPECT_EQ(hit.GetActor(), low);
  // This line stops at 200, between the cubes, so the high one alone can answer: it still blocks
  // the camera channel but no longer the visibility one.
  EXPECT_TRUE(world_->LineTraceTestByChannel({0, 0, 1000}, {0, 0, 200}, ECC_Camera,
                                             FCollisionQueryParams()));
  EXPECT_FALSE(world_->LineTraceTestByChannel({0, 0, 1000}, {0, 0, 200}, ECC_Visibility,
                                              FCollisionQueryParams()));
  low->SetActorEnableCollision(false);
  EXPECT_FALSE(Down(0, 0, hit));
  // A game channel is traced too: the high cube still blocks it.
  ASSERT_TRUE(
      world_->LineTraceSingleByChannel(hit, {0, 0, 1000}, {0, 0, -1000}, ECC_GameTraceChannel1));
  EXPECT_EQ(hit.GetActor(), high);
}

TEST_F(WorldSceneTest, MultiTraceReportsOverlapsBeforeTheBlock) {
  AStaticMeshActor* glass = SpawnCube("Glass", {0, 0, 300});
  glass->GetStaticMeshComponent()->SetCollisionResponseToChannel(ECC_Visibility, ECR_Overlap);
  AStaticMeshActor* floor = SpawnCube("Floor", {0, 0, 0});
  std::vector<FHitResult> hits;
  EXPECT_TRUE(world_->LineTraceMultiByChannel(hits, {0, 0, 1000}, {0, 0, -1000}, ECC_Visibility,
                                              FCollisionQueryParams()));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].GetActor(), glass);
  EXPECT_FALSE(hits[0].bBlockingHit);
  EXPECT_EQ(hits[1].GetActor(), floor);
  EXPECT_TRUE(hits[1].bBlockingHit);
}

// The wall's near face is at 500 - 50 = 450, so the mover, reaching 50 itself, stops with its
// centre at 400. SetActorLocation answers true although the move was cut short; the block is
// learnt from hit.
TEST_F(WorldSceneTest, SweptMovesStopAtTheFirstBlockingHitAndNotifyBoth) {
  auto* wall = Cast<AHitRecorder>(SpawnCube("Wall", {500, 0, 0}, AHitRecorder::StaticClass()));
  auto* mover = Cast<AHitRecorder>(SpawnCube("Mover", {0, 0, 0}, AHitRecorder::StaticClass()));
  FHitResult hit;
  EXPECT_TRUE(mover->SetActorLocation({1000, 0, 0}, true, &hit));
  EXPECT_TRUE(hit.bBlockingHit);
  EXPECT_NEAR(mover->GetActorLocation().X, 400.0f, 0.1f);
  EXPECT_EQ(hit.GetActor(), wall);
  EXPECT_NEAR(hit.ImpactPoint.X, 450.0f, 0.1f);

  // One contact is told to both actors, each from its own side: the normals are opposite, and
  // self_moved is set for the mover alone.
  ASSERT_EQ(mover->hits.size(), 1u);
  const AHitRecorder::Hit& mine = mover->hits[0];
  EXPECT_EQ(mine.my_comp, mover->GetStaticMeshComponent());
  EXPECT_EQ(mine.other, wall);
  EXPECT_EQ(mine.other_comp, wall->GetStaticMeshComponent());
  EXPECT_TRUE(mine.self_moved);
  EXPECT_TRUE(mine.normal.Equals({-1, 0, 0}, 1e-3f));
  EXPECT_NEAR(mine.impact_point.X, 450.0f, 0.1f);
  ASSERT_EQ(wall->hits.size(), 1u);
  EXPECT_EQ(wall->hits[0].other, mover);
  EXPECT_FALSE(wall->hits[0].self_moved);
  EXPECT_TRUE(wall->hits[0].normal.Equals({1, 0, 0}, 1e-3f));

  // A teleport passes, and so does a mover without collision.
  EXPECT_TRUE(mover->SetActorLocation({1000, 0, 0}, false, &hit));
  EXPECT_FLOAT_EQ(mover->GetActorLocation().X, 1000.0f);
  EXPECT_FALSE(hit.bBlockingHit);
  mover->GetStaticMeshComponent()->SetCollisionProfileName("NoCollision");
  // This sweep runs from 1000 back to 0, straight across the wall at 500.
  EXPECT_TRUE(mover->SetActorLocation({0, 0, 0}, true, &hit));
  EXPECT_FLOAT_EQ(mover->GetActorLocation().X, 0.0f);
  EXPECT_EQ(mover->hits.size(), 1u);
}

// Pins the border between no move and a move: a sweep to the current location tests nothing, even
// inside a shape, while one that differs by the smallest amount is swept.
TEST_F(WorldSceneTest, ASweptMoveInPlaceMeetsNothingButTheLeastStepIntoAShapeIsStopped) {
  // The mover starts half inside the wall, so any sweep further in is stopped at once.
  auto* wall = Cast<AHitRecorder>(SpawnCube("Wall", {50, 0, 0}, AHitRecorder::StaticClass()));
  auto* mover = Cast<AHitRecorder>(SpawnCube("Mover", {0, 0, 0}, AHitRecorder::StaticClass()));
  const FQuat turned = FRotator(0, 30, 0).Quaternion();
  struct Case {
    const char* what;
    FVector to;
    FQuat rotation;
    bool blocked;
  };
  // The smallest positive float. A tolerance in comparing start and target would take it for no
  // move at all.
  const float x_step = std::nextafter(0.0f, 1.0f);
  // -0.0f equals 0.0f as a number but differs in its bits, so the third case would fail if
  // locations were compared bit by bit.
  const Case cases[] = {
      {"in place", {0, 0, 0}, FQuat::Identity(), false},
      {"in place, turned", {0, 0, 0}, turned, false},
      {"in place, as minus zero", {-0.0f, 0, -0.0f}, turned, false},
      {"the least step into the wall", {x_step, 0, 0}, turned, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mover->hits.clear();
    wall->hits.clear();
    FHitResult hit;
    // True in the blocked case as well, and the rotation is taken there too: the block stops the
    // travel, not the turn.
    EXPECT_TRUE(mover->SetActorLocationAndRotation(c.to, c.rotation, true, &hit));
    EXPECT_EQ(hit.bBlockingHit, c.blocked);
    EXPECT_EQ(mover->hits.size(), c.blocked ? 1u : 0u);
    EXPECT_EQ(wall->hits.size(), c.blocked ? 1u : 0u);
    EXPECT_EQ(mover->GetActorQuat(), c.rotation.GetNormalized());
    if (c.blocked) {
      EXPECT_TRUE(hit.bStartPenetrating);
      EXPECT_EQ(hit.GetActor(), wall);
    }
    mover->SetActorLocationAndRotation({0, 0, 0}, FQuat::Identity(), false, nullptr);
  }
}

TEST_F(WorldSceneTest, SweptMovesMeetTheFramesEarlierMovesWithoutPublishingThem) {
  AStaticMeshActor* wall = SpawnCube("Wall", {500, 0, 0});
  AStaticMeshActor* mover = SpawnCube("Mover", {0, 0, 0});
  engine_->Tick();
  const collision::Scene& scene = world_->GetCollisionScene().GetScene();
  const std::uint64_t published = scene.Snapshot()->version();

  // The wall goes away, then comes back nearer, each move staged only: the mover's sweeps meet
  // it where it is now.
  wall->SetActorLocation({2000, 0, 0}, false);
  FHitResult hit;
  // The wall's old place at 500 lies on this path, so a sweep against the last committed scene
  // would stop at 400.
  EXPECT_TRUE(mover->SetActorLocation({1000, 0, 0}, true, &hit));
  EXPECT_FALSE(hit.bBlockingHit);
  EXPECT_FLOAT_EQ(mover->GetActorLocation().X, 1000.0f);
  wall->SetActorLocation({1500, 0, 0}, false);
  EXPECT_TRUE(mover->SetActorLocation({2500, 0, 0}, true, &hit));
  EXPECT_TRUE(hit.bBlockingHit);
  EXPECT_EQ(hit.GetActor(), wall);
  EXPECT_NEAR(mover->GetActorLocation().X, 1400.0f, 0.1f);
  // Other threads see the frame's moves once the frame commits them, not move by move.
  EXPECT_EQ(scene.Snapshot()->version(), published);
  engine_->Tick();
  EXPECT_GT(scene.Snapshot()->version(), published);
  collision::HitResult traced;
  // At x = 1400 the line runs through the mover's middle, and the wall begins at 1450. The scene
  // knows actors by id, hence the comparison with IdOf.
  ASSERT_TRUE(scene.TraceSingle({1400, 0, 1000}, {1400, 0, -1000}, {}, &traced));
  EXPECT_EQ(traced.actor_id, FWorldCollisionScene::IdOf(mover));
}

TEST_F(WorldSceneTest, GameChannelsAreTracedLikeTheBuiltInOnes) {
  AStaticMeshActor* cube = SpawnCube("Cube", {0, 0, 0});
  FHitResult hit;
  EXPECT_TRUE(Down(0, 0, hit));
  UStaticMeshComponent* mesh = cube->GetStaticMeshComponent();
  const ECollisionChannel game = ECC_GameTraceChannel1;
  EXPECT_TRUE(world_->LineTraceSingleByChannel(hit, {0, 0, 1000}, {0, 0, -1000}, game));
  EXPECT_EQ(hit.GetActor(), cube);
  mesh->SetCollisionResponseToChannel(game, ECR_Ignore);
  EXPECT_FALSE(world_->LineTraceSingleByChannel(hit, {0, 0, 1000}, {0, 0, -1000}, game));
  EXPECT_TRUE(Down(0, 0, hit));
  // A neighbouring game channel still blocks: the shared mask does not mix them up.
  EXPECT_TRUE(world_->LineTraceSingleByChannel(hit, {0, 0, 1000}, {0, 0, -1000},
                                               static_cast<ECollisionChannel>(game + 1)));
  mesh->SetCollisionResponseToChannel(game, ECR_Overlap);
  std::vector<FHitResult> hits;
  // The answer tells whether something blocked, not whether anything was met: an overlap alone
  // gives false, yet it is still listed.
  EXPECT_FALSE(world_->LineTraceMultiByChannel(hits, {0, 0, 1000}, {0, 0, -1000}, game, {}));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FALSE(hits[0].bBlockingHit);
}

TEST_F(WorldSceneTest, OtherThreadsTraceTheFrameCommittedScene) {
  AStaticMeshActor* cube = SpawnCube("Cube", {0, 0, 0});
  engine_->Tick();
  const collision::Scene& scene = world_->GetCollisionScene().GetScene();
  const collision::ActorId id = FWorldCollisionScene::IdOf(cube);
  bool hit_from_thread = false;
  // The thread writes hit_from_thread without a lock; join() orders that write before the read.
  // Gathering the checks into one flag keeps the expectation on the test's own thread.
  std::thread reader([&] {
    collision::HitResult hit;
    collision::TraceParams params;
    hit_from_thread = scene.TraceSingle({0, 0, 1000}, {0, 0, -1000}, params, &hit) &&
                      hit.actor_id == id && hit.stencil == 42;
  });
  reader.join();
  EXPECT_TRUE(hit_from_thread);
}

// Each block is traced from 1000 above the top of its bounds to 10 below their centre, and must be
// met within 1 unit of that top. This ties bounds and collision shape together, and fails if
// something else stands over a block.
TEST(QaltLevel, BlocksAnswerLineTraces) {
  UEngine engine(testing::TestEngineConfig(QALT_SOURCE_CONTENT_DIR, "Qalt", 0));
  ASSERT_TRUE(engine.Start());
  UWorld* world = engine.GetWorld();
  for (const char* name : {"Cube", "Wall", "Tower", "Ball", "Ground"}) {
    AActor* block = world->FindActorByName(name);
    ASSERT_NE(block, nullptr) << name;
    FVector origin, extent;
    block->GetActorBounds(true, origin, extent);
    FHitResult hit;
    const FVector above = origin + FVector(0, 0, extent.Z + 1000);
    ASSERT_TRUE(
        world->LineTraceSingleByChannel(hit, above, origin - FVector(0, 0, 10), ECC_Visibility))
        << name;
    EXPECT_EQ(hit.GetActor(), block) << name;
    EXPECT_NEAR(hit.ImpactPoint.Z, origin.Z + extent.Z, 1.0f) << name;
  }
  // Sideways into the wall, and clear over the open field.
  FHitResult hit;
  ASSERT_TRUE(world->LineTraceSingleByChannel(hit, {0, 0, 200}, {0, 3000, 200}, ECC_Visibility));
  EXPECT_EQ(hit.GetActor()->GetName(), "Wall");
  EXPECT_GT(hit.GetComponent()->GetCustomDepthStencilValue(), 0);
  EXPECT_FALSE(world->LineTraceTestByChannel({0, 0, 200}, {0, -3000, 200}, ECC_Visibility,
                                             FCollisionQueryParams("LineOfSight", true)));
}

}  // namespace
}  // namespace engine
