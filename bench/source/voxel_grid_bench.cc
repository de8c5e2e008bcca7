// The voxel grid file of the shipped Qalt world at 1,000,000 cells, sampled on every core and
// written, beside the single-thread rate of the world's box-overlap test it is made of.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "Source/World/voxel_grid.h"
#include "Source/global_ned_transform.h"
#include "engine/core/quat.h"
#include "engine/framework/world.h"
#include "engine/framework/world_scene.h"
#include "engine/runtime/engine.h"

namespace qalt {
namespace {

// 100 cells a side of 0.5 m about a point 2 m above the ground at the world's centre, which
// holds the ground and every block.
constexpr int kSizeMeters = 50;
constexpr float kResolution = 0.5f;
constexpr int kCellsPerSide = 100;
constexpr float kCellUnits = 50;

engine::UWorld& QaltWorld() {
  static engine::UEngine* started = [] {
    engine::FEngineConfig config;
    config.content_root = QALT_SOURCE_CONTENT_DIR;
    config.default_map = "Qalt";
    config.fixed_delta_seconds = 1.0 / 60;
    config.threaded_rendering = false;
    config.echo_screen_messages = false;
    auto* engine = new engine::UEngine(config);
    if (!engine->Start())
      std::abort();
    engine->Tick();
    return engine;
  }();
  return *started->GetWorld();
}

const GlobalNedTransform kNed(engine::FTransform(), nullptr, 100);

void BM_VoxelGridFile(benchmark::State& state) {
  engine::UWorld& world = QaltWorld();
  const std::string path = "/tmp/qalt_voxel_bench_" + std::to_string(::getpid()) + ".binvox";
  VoxelGrid grid;
  for (auto _ : state) {
    if (!grid.create(world, kNed, Vec3f(0, 0, -2), kSizeMeters, kSizeMeters, kSizeMeters,
                     kResolution, path))
      state.SkipWithError("the voxel grid file was not written");
  }
  std::size_t occupied = 0;
  for (std::size_t b = 0; b < grid.bitCount(); ++b) occupied += grid.isOccupied(b) ? 1 : 0;
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * grid.bitCount());
  state.counters["cells"] = static_cast<double>(grid.bitCount());
  state.counters["occupied"] = static_cast<double>(occupied);
}
BENCHMARK(BM_VoxelGridFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same cells' overlap tests one after another on this thread.
void BM_BoxOverlaps(benchmark::State& state) {
  const engine::UWorld& world = QaltWorld();
  const engine::FCollisionShape box =
      engine::FCollisionShape::MakeBox({kCellUnits / 2, kCellUnits / 2, kCellUnits / 2});
  const engine::FCollisionQueryParams params;
  int cell = 0;
  for (auto _ : state) {
    const int i = cell % kCellsPerSide, j = (cell / kCellsPerSide) % kCellsPerSide,
              k = (cell / (kCellsPerSide * kCellsPerSide)) % kCellsPerSide;
    const engine::FVector at((i - kCellsPerSide / 2) * kCellUnits,
                             (j - kCellsPerSide / 2) * kCellUnits,
                             (k - kCellsPerSide / 2) * kCellUnits + 200);
    benchmark::DoNotOptimize(world.OverlapBlockingTestByChannel(at, engine::FQuat::Identity(),
                                                                engine::ECC_Pawn, box, params));
    cell = (cell + 7919) % (kCellsPerSide * kCellsPerSide * kCellsPerSide);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoxOverlaps);

}  // namespace
}  // namespace qalt
