// What waiting on the simulation costs a running Qalt (the multirotor mode of the shipped world),
// measured from outside: the cores one hovering drone's run uses while the drone holds a flight
// command, beside the same run hovering without one; the cores an idle run uses with 1,000
// "simContinueForTime(1e6)" calls waiting, each on a connection of its own, beside the same run
// idle; and the wall time 500 drones take to take off at once (one client sends every take-off
// together), beside the wall time their simulated take-off needs at the speed the run's physics
// keeps for as many drones (measured right after, the drones hovering). With
// QALT_REFERENCE_EXECUTABLE naming another build (today's), each case also runs on it, in the same
// run (the ref_ counters).
//
// Counters: held_cores, hovering_cores and extra_cores (their difference); waiting_cores,
// idle_cores and extra_cores; takeoff_wall_s, takeoff_sim_s (simulated seconds from the calls to
// the last answer), allowed_wall_s (those at the hovering run's simulated seconds per wall
// second) and of_allowed (the first over the last), with the run's cores meanwhile.
//
// Every wait used to spin: a command's control period and a timed run polled the clock with a
// yield in a loop, each on a thread of its own (a held command cost a core, 500 take-offs kept
// 500 threads spinning, 1,000 timed runs every core). They now sleep until the step (or the pause,
// the cancel, the stop) that ends them wakes them. Two runs beside today's build, on a shared
// machine: a held command 0.005-0.008 extra cores (today's 0.99-1.00); 1,000 waiting timed runs
// 0.007-0.012 (today's 7.17-7.19); 500 take-offs at once 12.6-16.2 s of wall time for 8.5
// simulated seconds, 1.09-1.14 x what the hovering run's pace allows, at 1.9 cores (today's
// 28-61 s, 2.9-4.4 x, at 4.6-6.7 cores).

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/qalt_process.h"
#include "bench/vehicles/vehicle_process_util.h"

namespace qalt {
namespace {

using bench::armAll;
using bench::coresBusy;
using bench::droneGridSettings;
using bench::droneName;
using bench::freeTcpPort;
using bench::QaltProcess;
using bench::readDroneState;
using bench::referenceExecutable;
using bench::takeOffAll;
using bench::wallSeconds;
using bench::withApiServerPort;

constexpr double kMeasureWallS = 4;
constexpr float kTakeoffTimeoutS = 20;

// A yaw target that holds the heading, as the wire has it.
struct YawHold {
  bool is_rate = true;
  float yaw_or_rate = 0;
  MSGPACK_DEFINE_MAP(is_rate, yaw_or_rate)
};

struct Run {
  Run(int drones, const std::string& program)
      : port(freeTcpPort()),
        qalt(withApiServerPort(droneGridSettings(drones, 1), port), {},
             QaltProcess::Output::kDiscard, program),
        client(qalt.connect(port, std::chrono::seconds(120))) {}

  uint16_t port;
  QaltProcess qalt;
  std::unique_ptr<rpc::client> client;
};

// One drone up, hovering on its own.
void takeOffOne(Run& run) {
  armAll(*run.client, 1);
  takeOffAll(*run.client, 1, kTakeoffTimeoutS, 120);
}

struct Extra {
  double with = 0;
  double without = 0;
};

Extra heldCommand(const std::string& program) {
  Run run(1, program);
  takeOffOne(run);
  Extra out;
  out.without = coresBusy(run.qalt, kMeasureWallS);
  rpc::client holder("127.0.0.1", run.port);
  rpc::pending_reply held =
      holder.async_call("moveByVelocityZ", 0.0f, 0.0f, -2.0f, 60.0f, 0, YawHold(), droneName(0));
  out.with = coresBusy(run.qalt, kMeasureWallS);
  run.client->call("cancelLastTask", droneName(0));
  held.wait_for(std::chrono::seconds(60));
  run.client.reset();
  run.qalt.end();
  return out;
}

Extra waitingTimedRuns(int runs, const std::string& program) {
  Run run(1, program);
  Extra out;
  out.without = coresBusy(run.qalt, kMeasureWallS);
  const int threads_before = run.qalt.threadCount();
  std::vector<std::unique_ptr<rpc::client>> waiters;
  std::vector<rpc::pending_reply> replies;
  for (int i = 0; i < runs; ++i) {
    waiters.push_back(std::make_unique<rpc::client>("127.0.0.1", run.port));
    replies.push_back(waiters.back()->async_call("simContinueForTime", 1e6));
  }
  // Each waiting call has a thread of its own: all wait once they are there.
  const double give_up = wallSeconds() + 120;
  while (run.qalt.threadCount() < threads_before + runs) {
    if (wallSeconds() > give_up)
      throw std::runtime_error("the timed runs never all started");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  out.with = coresBusy(run.qalt, kMeasureWallS);
  run.client->call("simPause", true);
  for (rpc::pending_reply& reply : replies) reply.wait_for(std::chrono::seconds(60));
  run.client->call("simPause", false);
  waiters.clear();
  run.client.reset();
  run.qalt.end();
  return out;
}

struct TakeOffs {
  double wall_s = 0;
  double sim_s = 0;
  double cores = 0;
  // The run's simulated seconds per wall second with the drones hovering afterwards: what its
  // physics allows for as many drones.
  double hovering_real_time_x = 0;
};

TakeOffs simultaneousTakeOffs(int drones, const std::string& program) {
  Run run(drones, program);
  armAll(*run.client, drones);
  TakeOffs out;
  const uint64_t sim_start = readDroneState(*run.client, droneName(0)).timestamp;
  const double wall_start = wallSeconds();
  const double cpu_start = run.qalt.cpuSeconds();
  takeOffAll(*run.client, drones, kTakeoffTimeoutS, 600);
  out.wall_s = wallSeconds() - wall_start;
  out.cores = (run.qalt.cpuSeconds() - cpu_start) / out.wall_s;
  const uint64_t sim_end = readDroneState(*run.client, droneName(0)).timestamp;
  out.sim_s = static_cast<double>(sim_end - sim_start) * 1e-9;
  const double hover_start = wallSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureWallS));
  out.hovering_real_time_x =
      static_cast<double>(readDroneState(*run.client, droneName(0)).timestamp - sim_end) * 1e-9 /
      (wallSeconds() - hover_start);
  run.client.reset();
  run.qalt.end();
  return out;
}

template <typename Measure>
void runBoth(benchmark::State& state, Measure measure,
             const std::function<void(benchmark::State&, const decltype(measure(""))&,
                                      const std::string&)>& report) {
  const std::string today = referenceExecutable();
  try {
    for (auto _ : state) {
      report(state, measure(""), "");
      if (!today.empty())
        report(state, measure(today), "ref_");
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

void reportExtra(benchmark::State& state, const Extra& extra, const std::string& prefix,
                 const char* with_name, const char* without_name) {
  state.counters[prefix + with_name] = extra.with;
  state.counters[prefix + without_name] = extra.without;
  state.counters[prefix + "extra_cores"] = extra.with - extra.without;
}

void BM_HeldCommandCores(benchmark::State& state) {
  runBoth(state, heldCommand,
          [](benchmark::State& s, const Extra& extra, const std::string& prefix) {
            reportExtra(s, extra, prefix, "held_cores", "hovering_cores");
          });
}
BENCHMARK(BM_HeldCommandCores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WaitingTimedRunsCores(benchmark::State& state) {
  const int runs = static_cast<int>(state.range(0));
  runBoth(
      state,
      [runs](const std::string& program) {
        return waitingTimedRuns(runs, program);
      },
      [](benchmark::State& s, const Extra& extra, const std::string& prefix) {
        reportExtra(s, extra, prefix, "waiting_cores", "idle_cores");
      });
}
BENCHMARK(BM_WaitingTimedRunsCores)
    ->Arg(1000)
    ->ArgName("runs")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_SimultaneousTakeOffs(benchmark::State& state) {
  const int drones = static_cast<int>(state.range(0));
  runBoth(
      state,
      [drones](const std::string& program) {
        return simultaneousTakeOffs(drones, program);
      },
      [](benchmark::State& s, const TakeOffs& take_offs, const std::string& prefix) {
        const double allowed_s = take_offs.sim_s / take_offs.hovering_real_time_x;
        s.counters[prefix + "takeoff_wall_s"] = take_offs.wall_s;
        s.counters[prefix + "takeoff_sim_s"] = take_offs.sim_s;
        s.counters[prefix + "allowed_wall_s"] = allowed_s;
        s.counters[prefix + "of_allowed"] = take_offs.wall_s / allowed_s;
        s.counters[prefix + "cores"] = take_offs.cores;
      });
}
BENCHMARK(BM_SimultaneousTakeOffs)
    ->Arg(500)
    ->ArgName("drones")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace qalt
