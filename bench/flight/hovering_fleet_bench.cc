// Hovering simple-flight drones in one world with the fast engine, stepped in a hot loop on the
// calling thread and the world's stepping threads, each drone with its body on one thread as in
// the multirotor mode: the processor time per drone and step, beside that of one drone stepped
// alone on one thread in the same run (the reference: the same step with every cache warm, no
// thread to wake or wait for). Counters: cpu_us_per_drone_step (processor microseconds of the
// whole process per drone-step), wall_us_per_drone_step, one_drone_us_per_step (the reference)
// and of_one_drone (the first over it). Cases: drones, stepping threads (0: one per core) and
// whether the stepping threads are kept on cores of their own.
//
// What it showed (500 drones, load 4-12 on 15 cores): one thread 3.7-5.4 us per drone-step
// against 2.5-2.8 for one drone; on every core 6.1-9.6 us, the task itself (timed inside each
// drone's step, in thread time) as long, so the extra is work done slower, not the threads'
// waits; as many drones shared out among fifteen separate processes, one thread each, cost
// 2.9-4.4, so it comes from what the threads of one process share, not from the machine alone.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "corelib/firmware/tests/simulated_quad.h"
#include "corelib/physics/parallel_steps.h"

namespace qalt {
namespace {

using flight_testing::FlightWorld;

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// `drones` hovering, their world stepped by the caller from then on.
class HoveringFleet {
 public:
  HoveringFleet(int drones, unsigned threads, bool pinned)
      : world_(drones, std::chrono::nanoseconds(0), true) {
    // Take-offs side by side, a batch at a time, while the world's own thread steps.
    constexpr int kBatch = 64;
    for (int first = 0; first < drones; first += kBatch) {
      std::vector<std::thread> pilots;
      for (int i = first; i < std::min(drones, first + kBatch); ++i) {
        pilots.emplace_back([this, i] {
          SimpleFlightVehicleApi& api = world_.vehicle(i).api();
          api.enableApiControl(true);
          api.armDisarm(true);
          api.takeoff(20);
        });
      }
      for (auto& pilot : pilots) pilot.join();
    }
    world_.world().stopAsyncUpdator();
    world_.world().lock();
    world_.world().setStepThreads(threads != 0 ? threads : ParallelSteps::configuredThreads(),
                                  pinned);
    world_.world().unlock();
    steps(500);
  }

  void steps(int count) {
    for (int i = 0; i < count; ++i) {
      world_.world().lock();
      world_.world().worldUpdateCallback(0);
      world_.world().unlock();
    }
  }

  bool hovering() { return world_.vehicle(world_.vehicleCount() - 1).position().z() < -1; }

 private:
  FlightWorld world_;
};

struct Cost {
  double cpu_us = 0;
  double wall_us = 0;
};

// Per drone-step, over `count` steps.
Cost measure(HoveringFleet& fleet, int drones, int count) {
  const double cpu = processCpuSeconds();
  const double wall = wallSeconds();
  fleet.steps(count);
  const double drone_steps = static_cast<double>(count) * drones;
  return {(processCpuSeconds() - cpu) * 1e6 / drone_steps,
          (wallSeconds() - wall) * 1e6 / drone_steps};
}

void BM_HoveringFleet(benchmark::State& state) {
  const int drones = static_cast<int>(state.range(0));
  const unsigned threads = static_cast<unsigned>(state.range(1));
  const bool pinned = state.range(2) != 0;
  double one_drone_us = 0;
  {
    HoveringFleet one(1, 1, false);
    one_drone_us = measure(one, 1, 100000).cpu_us;
  }
  HoveringFleet fleet(drones, threads, pinned);
  const int count = std::max(200, 300000 / drones);
  Cost total;
  for (auto _ : state) {
    const Cost cost = measure(fleet, drones, count);
    total.cpu_us += cost.cpu_us;
    total.wall_us += cost.wall_us;
  }
  if (!fleet.hovering()) {
    state.SkipWithError("the drones did not hover");
    return;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["cpu_us_per_drone_step"] = total.cpu_us / runs;
  state.counters["wall_us_per_drone_step"] = total.wall_us / runs;
  state.counters["one_drone_us_per_step"] = one_drone_us;
  state.counters["of_one_drone"] = total.cpu_us / runs / one_drone_us;
}
BENCHMARK(BM_HoveringFleet)
    ->Args({1, 1, 0})
    ->Args({33, 1, 0})
    ->Args({500, 1, 0})
    ->Args({500, 0, 0})
    ->Args({500, 0, 1})
    ->ArgNames({"drones", "threads", "pinned"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qalt
