// Collision throughput on Bullet: box overlaps against the shipped Qalt world as a voxel grid
// samples it (one thread and all cores), swept moves of a cube through it, the short moves a
// physics step sweeps, and dynamics steps of 100 simulated boxes.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/assets/static_mesh.h"
#include "engine/collision/eigen_conversions.h"
#include "engine/collision/rigid_body_world.h"
#include "engine/collision/scene.h"
#include "engine/framework/level_actors.h"
#include "engine/framework/static_mesh_component.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"
#include "engine/runtime/engine.h"

namespace engine::collision {
namespace {

// The voxel grid: 100 cells a side of 0.5 m about a point 2 m above the ground at the world's
// centre, which holds the ground and every block.
constexpr int kCellsPerSide = 100;
constexpr double kCellCm = 50;

// The Qalt level, loaded once; its collision scene is what the queries read.
UEngine& QaltEngine() {
  static UEngine* engine = [] {
    FEngineConfig config;
    config.content_root = QALT_SOURCE_CONTENT_DIR;
    config.default_map = "Qalt";
    config.fixed_delta_seconds = 1.0 / 60;
    config.threaded_rendering = false;
    config.echo_screen_messages = false;
    auto* started = new UEngine(config);
    if (!started->Start()) {
      std::abort();
    }
    started->Tick();
    return started;
  }();
  return *engine;
}

const Scene& QaltScene() {
  return QaltEngine().GetWorld()->GetCollisionScene().GetScene();
}

// Cells [first, last) of the grid in the voxel grid's loop order; returns how many are occupied.
int FillCells(const SceneSnapshot& snapshot, int first, int last) {
  TraceParams params;
  params.channel = CollisionChannel::kPawn;
  const Eigen::Vector3d centre(0, 0, 200);
  const Eigen::Vector3d half = Eigen::Vector3d::Constant(kCellCm / 2);
  const int half_count = kCellsPerSide / 2;
  int occupied = 0;
  for (int cell = first; cell < last; ++cell) {
    const int i = cell / (kCellsPerSide * kCellsPerSide);
    const int k = (cell / kCellsPerSide) % kCellsPerSide;
    const int j = cell % kCellsPerSide;
    const Eigen::Vector3d at =
        centre + kCellCm * Eigen::Vector3d(i - half_count, j - half_count, k - half_count);
    occupied += snapshot.OverlapBlockingTest({at, half}, params) ? 1 : 0;
  }
  return occupied;
}

// One whole 1,000,000-cell grid per iteration, its cells split over range(0) threads.
void BM_VoxelGridOverlaps(benchmark::State& state) {
  const auto snapshot = QaltScene().Snapshot();
  const int threads = static_cast<int>(state.range(0));
  const int cells = kCellsPerSide * kCellsPerSide * kCellsPerSide;
  int occupied = 0;
  for (auto _ : state) {
    std::atomic<int> total{0};
    std::vector<std::thread> workers;
    const int share = (cells + threads - 1) / threads;
    for (int t = 1; t < threads; ++t) {
      workers.emplace_back([&, t] {
        total += FillCells(*snapshot, t * share, std::min(cells, (t + 1) * share));
      });
    }
    total += FillCells(*snapshot, 0, std::min(cells, share));
    for (std::thread& worker : workers) worker.join();
    occupied = total.load();
  }
  state.SetItemsProcessed(state.iterations() * cells);
  state.counters["occupied"] = occupied;
}
BENCHMARK(BM_VoxelGridOverlaps)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(static_cast<int>(std::max(1U, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Sweeps of a 1 m cube between random points 2 m up, through the blocks of the Qalt world.
void BM_SweptMoves(benchmark::State& state) {
  const auto snapshot = QaltScene().Snapshot();
  std::mt19937 random(11);
  std::uniform_real_distribution<double> place(-2000, 2000);
  std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>> moves;
  for (int m = 0; m < 1024; ++m) {
    moves.push_back({{place(random), place(random), 200}, {place(random), place(random), 200}});
  }
  SweepParams params;
  params.channel = CollisionChannel::kPawn;
  const SweepShape cube = BoxShape{{50, 50, 50}};
  std::size_t next = 0;
  int blocked = 0;
  HitResult hit;
  for (auto _ : state) {
    const auto& [from, to] = moves[next++ % moves.size()];
    blocked += snapshot->SweepSingle(cube, FTransform(ToFVector(from)), to, params, &hit) ? 1 : 0;
    benchmark::DoNotOptimize(hit.time);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["blocked_fraction"] = static_cast<double>(blocked) / state.iterations();
}
BENCHMARK(BM_SweptMoves);

// The move of one 3 ms physics step at 2 m/s for a quad-sized box (60 x 60 x 20 cm), as each
// flying body sweeps it: range(0) 0 high in open air, 1 falling onto the ground from just above.
void BM_PhysicsStepSweeps(benchmark::State& state) {
  const auto snapshot = QaltScene().Snapshot();
  const bool at_ground = state.range(0) == 1;
  std::mt19937 random(5);
  std::uniform_real_distribution<double> place(-15000, 15000);
  std::vector<Eigen::Vector3d> starts;
  for (int m = 0; m < 1024; ++m) {
    starts.emplace_back(place(random), place(random), at_ground ? 10.3 : 300);
  }
  const Eigen::Vector3d step(0, 0, -0.6);
  SweepParams params;
  params.channel = CollisionChannel::kPawn;
  const SweepShape body = BoxShape{{30, 30, 10}};
  std::size_t next = 0;
  int blocked = 0;
  HitResult hit;
  for (auto _ : state) {
    const Eigen::Vector3d& from = starts[next++ % starts.size()];
    blocked +=
        snapshot->SweepSingle(body, FTransform(ToFVector(from)), from + step, params, &hit) ? 1 : 0;
    benchmark::DoNotOptimize(hit.time);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["blocked_fraction"] = static_cast<double>(blocked) / state.iterations();
}
BENCHMARK(BM_PhysicsStepSweeps)->ArgName("at_ground")->Arg(0)->Arg(1);

// A 1 m cube actor moved with sweeps back and forth through the Qalt world's Cube block, as the
// game thread moves pawns: each move commits the one before it and sweeps the root's box.
void BM_ActorSweptMoves(benchmark::State& state) {
  UWorld* world = QaltEngine().GetWorld();
  static AActor* mover = [world] {
    FActorSpawnParameters params;
    params.Name = "SweptMover";
    auto* actor = Cast<AStaticMeshActor>(
        world->SpawnActor(AStaticMeshActor::StaticClass(), FTransform(FVector(0, 0, 200)), params));
    actor->GetStaticMeshComponent()->SetStaticMesh(LoadObject<UStaticMesh>("/Game/Meshes/Cube"));
    return actor;
  }();
  int blocked = 0;
  bool out = true;
  FHitResult hit;
  for (auto _ : state) {
    mover->SetActorLocation(out ? FVector(2000, 0, 200) : FVector(0, 0, 200), true, &hit);
    blocked += hit.bBlockingHit ? 1 : 0;
    out = !out;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["blocked_fraction"] = static_cast<double>(blocked) / state.iterations();
}
BENCHMARK(BM_ActorSweptMoves);

// One 60 Hz frame (two fixed steps) of 100 simulated 1 m boxes dropped in a 10 x 10 grid with
// gaps onto the ground, after they have landed.
void BM_SimulatedBoxesFrame(benchmark::State& state) {
  RigidBodyWorld world;
  RigidBodyDesc ground;
  ground.shape = PlaneShape{{20000, 20000}};
  world.SetBody(1, ground);
  for (int i = 0; i < 100; ++i) {
    RigidBodyDesc box;
    box.shape = BoxShape{{50, 50, 50}};
    box.simulated = true;
    box.object_type = CollisionChannel::kPhysicsBody;
    box.transform = FTransform(FVector(150.0f * (i % 10), 150.0f * (i / 10), 60.0f + i % 3 * 120));
    world.SetBody(static_cast<ComponentId>(10 + i), box);
  }
  for (int frame = 0; frame < 120; ++frame) world.Step(1.0 / 60);
  for (auto _ : state) {
    world.Step(1.0 / 60);
  }
  state.SetItemsProcessed(state.iterations() * 2);
  state.counters["bodies"] = 100;
}
BENCHMARK(BM_SimulatedBoxesFrame);

}  // namespace
}  // namespace engine::collision
