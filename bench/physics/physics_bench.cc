// Steps per second of the fast physics engine and of the physics world, with the heap
// allocations made per step (counted by a replaced operator new).

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/steppable_clock.h"
#include "corelib/physics/fast_physics_engine.h"
#include "corelib/physics/physics_world.h"
#include "corelib/physics/tests/allocation_counter.h"
#include "corelib/physics/tests/test_support.h"

namespace qalt {
namespace {

constexpr float kMass = 1;
constexpr float kGravity = 9.80665f;

// A quadrotor-like body hovering: four thrusters carrying its weight, six drag faces.
std::unique_ptr<testing::BodyRig> makeHoveringBody() {
  auto rig = std::make_unique<testing::BodyRig>(kMass);
  rig->addQuadrotorLayout();
  rig->kinematics.reset();
  return rig;
}

void setHoverThrust(testing::BodyRig& rig) {
  for (testing::Thruster& thruster : rig.body.thrusters) {
    thruster.thrust = kMass * kGravity / 4;
  }
}

void BM_FastEngineStepOneBody(benchmark::State& state) {
  auto clock = std::make_shared<SteppableClock>(0.003);
  getGlobalClock(clock);
  auto rig = makeHoveringBody();
  FastPhysicsEngine engine(true, Vec3f(2, 1, 0));
  engine.insert(&rig->body);
  rig->body.reset();
  engine.reset();
  setHoverThrust(*rig);

  const long before = testing::heapAllocations();
  for (auto _ : state) {
    clock->step();
    rig->body.update();
    engine.update();
  }
  const long made = testing::heapAllocations() - before;
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_step"] =
      benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FastEngineStepOneBody);

// One synchronous world step (clock, collector, bodies, engine) with N bodies.
void BM_WorldStep(benchmark::State& state) {
  getGlobalClock(std::make_shared<SteppableClock>(0.003));
  std::vector<std::unique_ptr<testing::BodyRig>> rigs;
  std::vector<SteppedObject*> objects;
  for (int i = 0; i < state.range(0); ++i) {
    rigs.push_back(makeHoveringBody());
    objects.push_back(&rigs.back()->body);
  }
  PhysicsWorld world(std::make_unique<FastPhysicsEngine>(), objects, 3000000,
                     /*state_report=*/false, /*start_thread=*/false);
  for (auto& rig : rigs) {
    setHoverThrust(*rig);
  }

  const long before = testing::heapAllocations();
  for (auto _ : state) {
    world.worldUpdateCallback(0);
  }
  const long made = testing::heapAllocations() - before;
  state.SetItemsProcessed(state.iterations());
  state.counters["bodies"] = static_cast<double>(state.range(0));
  state.counters["allocs_per_step"] =
      benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WorldStep)->Arg(1)->Arg(10)->Arg(100);

// The world's own thread at the multirotor period of 3 ms: steps per wall second.
void BM_ThreadedWorldRate(benchmark::State& state) {
  getGlobalClock(std::make_shared<SteppableClock>(0.003));
  auto rig = makeHoveringBody();
  double steps_per_s = 0;
  for (auto _ : state) {
    PhysicsWorld world(std::make_unique<FastPhysicsEngine>(), {&rig->body}, 3000000,
                       /*state_report=*/false, /*start_thread=*/true);
    const int64_t steps_before = getGlobalClock()->getStepCount();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    world.lock();
    const int64_t steps = getGlobalClock()->getStepCount() - steps_before;
    const double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    world.unlock();
    steps_per_s = static_cast<double>(steps) / wall_s;
  }
  state.counters["steps_per_s"] = steps_per_s;
}
BENCHMARK(BM_ThreadedWorldRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qalt
