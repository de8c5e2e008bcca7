#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/assets/static_mesh.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"
#include "engine/runtime/engine.h"
#include "engine/tests/test_content.h"

namespace engine {
namespace {

constexpr int kActors = 100;
constexpr int kReaders = 8;
constexpr int kFrames = 200;
// The cubes stand in a row along y, all at x = 0 or all at x = kShift.
constexpr float kShift = 1000;
constexpr float kSpacing = 300;

// Readers test overlaps while the game thread moves 100 cubes between two rows each frame. In any
// committed frame every cube is in the same row, so of two boxes (one in each row, at different
// cubes) exactly one overlaps something.
TEST(WorldOverlapConcurrency, OverlapsFromManyThreadsSeeWholeFrames) {
  testing::TempContent content;
  content.Write("assets.json", testing::kBasicAssets);
  content.Write("Maps/Empty.json", testing::kEmptyLevel);
  UEngine engine(testing::TestEngineConfig(content.Root()));
  ASSERT_TRUE(engine.Start());
  UWorld* world = engine.GetWorld();
  UStaticMesh* cube_mesh = LoadObject<UStaticMesh>("/Game/Meshes/Cube");
  std::vector<AActor*> cubes;
  for (int i = 0; i < kActors; ++i) {
    FActorSpawnParameters params;
    params.Name = "Cube" + std::to_string(i);
    auto* cube = Cast<AStaticMeshActor>(world->SpawnActor(
        AStaticMeshActor::StaticClass(), FTransform(FVector(0, i * kSpacing, 0)), params));
    cube->GetStaticMeshComponent()->SetStaticMesh(cube_mesh);
    cubes.push_back(cube);
  }
  engine.Tick();

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> checks{0};
  const collision::Scene& scene = world->GetCollisionScene().GetScene();
  auto reader = [&](int seed) {
    const FCollisionShape box = FCollisionShape::MakeBox(FVector(10, 10, 10));
    int cube = seed;
    do {
      cube = (cube + 7) % kActors;
      const int other = (cube + 1) % kActors;
      const auto snapshot = scene.Snapshot();
      collision::TraceParams params;
      params.channel = collision::CollisionChannel::kPawn;
      const bool in_first_row = snapshot->OverlapBlockingTest(
          {{0, cube * kSpacing, 0}, Eigen::Vector3d::Constant(10)}, params);
      const bool in_second_row = snapshot->OverlapBlockingTest(
          {{kShift, other * kSpacing, 0}, Eigen::Vector3d::Constant(10)}, params);
      if (in_first_row == in_second_row) {
        torn.fetch_add(1);
      }
      // The world's own entry point, on whichever frame is current.
      world->OverlapBlockingTestByChannel(FVector(0, cube * kSpacing, 0), FQuat::Identity(),
                                          ECC_Pawn, box, FCollisionQueryParams());
      checks.fetch_add(1);
    } while (!done.load());
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) readers.emplace_back(reader, r);
  // Move only once the readers run, so a slow thread start cannot leave the moves unwatched.
  while (checks.load() < kReaders) std::this_thread::yield();

  for (int frame = 1; frame <= kFrames; ++frame) {
    const float x = frame % 2 == 0 ? 0.0F : kShift;
    for (int i = 0; i < kActors; ++i) cubes[i]->SetActorLocation(FVector(x, i * kSpacing, 0));
    engine.Tick();
  }
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(world->OverlapBlockingTestByChannel(FVector(0, 0, 0), FQuat::Identity(), ECC_Pawn,
                                                  FCollisionShape::MakeBox(FVector(10, 10, 10)),
                                                  FCollisionQueryParams()));
  EXPECT_FALSE(world->OverlapBlockingTestByChannel(FVector(0, 0, 0), FQuat::Identity(), ECC_Pawn,
                                                   FCollisionShape::MakeBox(FVector(10, 10, 10)),
                                                   FCollisionQueryParams("Test", false, cubes[0])));
}

}  // namespace
}  // namespace engine
