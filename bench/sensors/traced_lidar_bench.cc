// Lidar samples through the sensor and the engine scene bridge in a scene of a ground plane and
// 100 boxes: spread over the process's trace workers as the vehicles' lidars are (wall time, the
// figure the physics step sees), and on the calling thread alone. For comparison: the same with
// one trace per laser instead of batches on a snapshot, and the sensor's own work with a tracer
// that finds nothing. A sample at the settings' cap of 1,000,000 points/s is 100,000 lasers; the
// physics step it runs in is 3 ms.

#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Source/Vehicles/scene_world_tracer.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/environment_model.h"
#include "corelib/physics/kinematics.h"
#include "corelib/sensors/traced_lidar_sensor.h"
#include "engine/collision/eigen_conversions.h"
#include "engine/collision/scene.h"

namespace qalt {
namespace {

constexpr engine::collision::ActorId kVehicle = 1;
constexpr int kBoxCount = 100;
// Just over the 10 Hz limiter's interval: every update takes one 0.1 s sample.
constexpr double kSamplePeriod = 0.100000002;

struct World {
  World() {
    engine::collision::ComponentDesc ground;
    ground.actor_id = 2;
    ground.shape = engine::collision::PlaneShape{{20000, 20000}};
    scene.AddComponent(ground);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> place(-6000, 6000);
    std::uniform_real_distribution<double> size(50, 300);
    for (int i = 0; i < kBoxCount; ++i) {
      engine::collision::ComponentDesc box;
      box.actor_id = 100 + i;
      box.shape = engine::collision::BoxShape{{size(random), size(random), size(random)}};
      box.transform.Translation =
          engine::collision::ToFVector(Eigen::Vector3d(place(random), place(random), 150));
      box.transform.Rotation = engine::collision::ToFQuat(
          Eigen::Quaterniond(Eigen::AngleAxisd(place(random), Eigen::Vector3d::UnitZ())));
      box.stencil = i;
      scene.AddComponent(box);
    }
    // The vehicle's own body around the lidar, passed by every trace.
    engine::collision::ComponentDesc vehicle;
    vehicle.actor_id = kVehicle;
    vehicle.shape = engine::collision::BoxShape{{40, 40, 20}};
    vehicle.transform.Translation = engine::FVector(0, 0, 200);
    scene.AddComponent(vehicle);
    scene.Commit();
  }
  engine::collision::Scene scene;
};

World& theWorld() {
  static World world;
  return world;
}

// The scene bridge without its batched traces: the sensor's lasers go one trace at a time.
class OneByOneTracer : public WorldTracer {
 public:
  explicit OneByOneTracer(const WorldTracer& inner) : inner_(inner) {}
  bool lineTraceSingle(WorldActorId calling_actor, const Eigen::Vector3d& start,
                       const Eigen::Vector3d& end, TraceHitRecord* hit, WorldActorId ignore_actor,
                       int channel) const override {
    return inner_.lineTraceSingle(calling_actor, start, end, hit, ignore_actor, channel);
  }

 private:
  const WorldTracer& inner_;
};

class NothingTracer : public WorldTracer {
 public:
  bool lineTraceSingle(WorldActorId, const Eigen::Vector3d&, const Eigen::Vector3d&,
                       TraceHitRecord* hit, WorldActorId, int) const override {
    *hit = TraceHitRecord();
    return false;
  }
};

// 16 channels over a full turn, range(0) lasers per sample; range(1) picks the vertical field of
// view: 0 the multirotor's default (-15 to -45 degrees), 1 the car's (+10 to -10).
LidarSpec benchSpec(const benchmark::State& state) {
  LidarSpec spec;
  spec.points_per_second = static_cast<uint32_t>(state.range(0) * 10);
  spec.horizontal_fov_end = 360;  // every laser in view: exactly range(0) traces
  if (state.range(1) == 1) {
    spec.vertical_fov_upper = 10;
    spec.vertical_fov_lower = -10;
  }
  return spec;
}

// A lidar 2 m above the ground on a body at the NED origin (engine (0, 0, 200)).
struct LidarRig {
  LidarRig(const LidarSpec& spec, const WorldTracer& tracer)
      : clock(std::make_shared<SteppableClock>(kSamplePeriod)),
        environment(LocalEnvironment()),
        lidar("lidar", spec, tracer, kVehicle, NedEngineTransform(100, Vec3f(0, 0, 200))) {
    getGlobalClock(clock);
    lidar.initialize(&kinematics, &environment);
    lidar.reset();
  }
  void sample() {
    clock->step();
    lidar.update();
  }

  std::shared_ptr<SteppableClock> clock;
  Kinematics kinematics;
  EnvironmentModel environment;
  TracedLidarSensor lidar;
};

void reportPoints(benchmark::State& state, const LidarRig& rig) {
  state.counters["points"] = static_cast<double>(rig.lidar.getOutput().segmentation.size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LidarSample(benchmark::State& state) {
  const SceneWorldTracer tracer(theWorld().scene);
  LidarRig rig(benchSpec(state), tracer);
  for (auto _ : state) {
    rig.sample();
  }
  reportPoints(state, rig);
}
BENCHMARK(BM_LidarSample)
    ->ArgNames({"traces", "car_fov"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same traced on the calling thread alone, as before samples were spread.
void BM_LidarSampleOnOneThread(benchmark::State& state) {
  const SceneWorldTracer tracer(theWorld().scene, nullptr);
  LidarRig rig(benchSpec(state), tracer);
  for (auto _ : state) {
    rig.sample();
  }
  reportPoints(state, rig);
}
BENCHMARK(BM_LidarSampleOnOneThread)
    ->ArgNames({"traces", "car_fov"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same with every laser traced on its own through the scene.
void BM_LidarSampleOneTraceAtATime(benchmark::State& state) {
  const SceneWorldTracer scene_tracer(theWorld().scene);
  const OneByOneTracer tracer(scene_tracer);
  LidarRig rig(benchSpec(state), tracer);
  for (auto _ : state) {
    rig.sample();
  }
  reportPoints(state, rig);
}
BENCHMARK(BM_LidarSampleOneTraceAtATime)
    ->ArgNames({"traces", "car_fov"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The sensor's own work per sample: directions, conversions and bookkeeping, no geometry.
void BM_LidarSampleWithoutGeometry(benchmark::State& state) {
  const NothingTracer tracer;
  LidarRig rig(benchSpec(state), tracer);
  for (auto _ : state) {
    rig.sample();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LidarSampleWithoutGeometry)
    ->ArgNames({"traces", "car_fov"})
    ->Args({100000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qalt
