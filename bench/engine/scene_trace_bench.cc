// Trace throughput of the engine scene: a ground plane and 100 boxes, traced by a lidar-like fan
// of segments in batches and one at a time, and the cost of moving every box and committing.

#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/collision/eigen_conversions.h"
#include "engine/collision/scene.h"
#include "engine/core/worker_pool.h"

namespace engine::collision {
namespace {

constexpr int kBoxCount = 100;
constexpr ActorId kSensorActor = 999;
constexpr float kRangeCm = 10000;
constexpr int kChannels = 16;

struct World {
  World() {
    ComponentDesc ground;
    ground.actor_id = 1;
    ground.actor_name = "Ground";
    ground.shape = PlaneShape{{20000, 20000}};
    scene.AddComponent(ground);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> place(-6000, 6000);
    std::uniform_real_distribution<double> size(50, 300);
    for (int i = 0; i < kBoxCount; ++i) {
      ComponentDesc box;
      box.actor_id = 100 + i;
      box.actor_name = "Box" + std::to_string(i);
      box.shape = BoxShape{{size(random), size(random), size(random)}};
      box.transform.Translation = ToFVector(Eigen::Vector3d(place(random), place(random), 150));
      box.transform.Rotation =
          ToFQuat(Eigen::Quaterniond(Eigen::AngleAxisd(place(random), Eigen::Vector3d::UnitZ())));
      boxes.push_back(scene.AddComponent(box));
      locations.push_back(box.transform);
    }
    scene.Commit();
  }

  Scene scene;
  std::vector<ComponentId> boxes;
  std::vector<FTransform> locations;
};

World& TheWorld() {
  static World world;
  return world;
}

// A pool of `threads` threads (the caller included), made once per count.
WorkerPool& PoolOf(int threads) {
  static std::map<int, std::unique_ptr<WorkerPool>> pools;
  std::unique_ptr<WorkerPool>& pool = pools[threads];
  if (!pool) {
    pool = std::make_unique<WorkerPool>(static_cast<unsigned>(threads));
  }
  return *pool;
}

int AllCores() {
  return static_cast<int>(std::thread::hardware_concurrency());
}

// A lidar scan from 2 m up: 16 channels from +15 to -15 degrees, the azimuths spread over 360.
std::vector<TraceSegment> LidarFan(std::size_t count) {
  std::vector<TraceSegment> segments;
  segments.reserve(count);
  const std::size_t per_channel = (count + kChannels - 1) / kChannels;
  const Eigen::Vector3f origin(0, 0, 200);
  for (std::size_t i = 0; i < count; ++i) {
    const double elevation =
        (15.0 - 30.0 * static_cast<double>(i % kChannels) / (kChannels - 1)) * M_PI / 180.0;
    const double azimuth = 2.0 * M_PI * static_cast<double>(i / kChannels) / per_channel;
    const Eigen::Vector3f direction(std::cos(elevation) * std::cos(azimuth),
                                    std::cos(elevation) * std::sin(azimuth), std::sin(elevation));
    segments.push_back({origin, origin + kRangeCm * direction});
  }
  return segments;
}

TraceParams SensorParams() {
  TraceParams params;
  params.ignored_actor_ids = {kSensorActor};
  return params;
}

void ReportHits(benchmark::State& state, const std::vector<RayHit>& hits) {
  std::size_t blocked = 0;
  for (const RayHit& hit : hits) {
    blocked += hit.blocking_hit ? 1 : 0;
  }
  state.counters["hit_fraction"] = static_cast<double>(blocked) / hits.size();
}

// A batch of range(0) segments spread over range(1) threads.
void BM_TraceBatch(benchmark::State& state) {
  const auto segments = LidarFan(static_cast<std::size_t>(state.range(0)));
  const TraceParams params = SensorParams();
  WorkerPool& pool = PoolOf(static_cast<int>(state.range(1)));
  std::vector<RayHit> hits;
  const auto snapshot = TheWorld().scene.Snapshot();
  for (auto _ : state) {
    snapshot->TraceSingleBatch(segments, params, &hits, &pool);
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  ReportHits(state, hits);
}
BENCHMARK(BM_TraceBatch)
    ->ArgNames({"rays", "threads"})
    ->ArgsProduct({{10000, 100000}, {1, 4, 8, AllCores()}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One full trace per call through the scene (taking the latest snapshot each time), as a
// distance sensor does; run on one thread and on one per core.
void BM_TraceSingleThroughScene(benchmark::State& state) {
  const auto segments = LidarFan(10000);
  const TraceParams params = SensorParams();
  const Scene& scene = TheWorld().scene;
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 997;
  HitResult hit;
  for (auto _ : state) {
    const TraceSegment& segment = segments[i++ % segments.size()];
    benchmark::DoNotOptimize(
        scene.TraceSingle(segment.start.cast<double>(), segment.end.cast<double>(), params, &hit));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceSingleThroughScene)->Threads(1)->Threads(AllCores())->UseRealTime();

// The same on one snapshot held for the whole run, as a caller making many traces does.
void BM_TraceSingleOnSnapshot(benchmark::State& state) {
  const auto segments = LidarFan(10000);
  const TraceParams params = SensorParams();
  const auto snapshot = TheWorld().scene.Snapshot();
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 997;
  HitResult hit;
  for (auto _ : state) {
    const TraceSegment& segment = segments[i++ % segments.size()];
    benchmark::DoNotOptimize(snapshot->TraceSingle(segment.start.cast<double>(),
                                                   segment.end.cast<double>(), params, &hit));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceSingleOnSnapshot)->Threads(1)->Threads(AllCores())->UseRealTime();

// A frame's worth of writer work: move every box, then publish.
void BM_MoveAllBoxesAndCommit(benchmark::State& state) {
  World& world = TheWorld();
  double offset = 0;
  for (auto _ : state) {
    offset = offset == 0 ? 10 : 0;
    for (int i = 0; i < kBoxCount; ++i) {
      FTransform transform = world.locations[i];
      transform.Translation.X += static_cast<float>(offset);
      world.scene.SetTransform(world.boxes[i], transform);
    }
    world.scene.Commit();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoveAllBoxesAndCommit)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace engine::collision
