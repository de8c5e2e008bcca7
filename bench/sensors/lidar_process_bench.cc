// How much of real time the physics keeps in a running Qalt whose multirotor, resting on the
// ground, carries a lidar, read from outside as a client would: the simulated
// time stamps of "getMultirotorState" over a few wall seconds, at ClockSpeed 1. The lidar at the
// settings' cap of 1,000,000 points/s (100,000 lasers in each 10 Hz sample, traced inside one
// 3 ms physics step) is measured in the same run beside two references: the drone without a
// lidar, and with one at 160,000 points/s, the three running at once. The counters give
// simulated seconds per wall second for each and the cap's ratio to each reference; the
// in-process cost of one sample is in sensors_traced_lidar_bench.
//
// Each Qalt run is bounded: a start that does not answer in time ends the benchmark with an
// error instead of waiting.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/qalt_process.h"
#include "mavlink/tests/loopback_test_util.h"
#include "mprpc/client.h"

namespace qalt {
namespace {

using dadizuradu::testing_util::freePort;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStartLimit{30};
constexpr std::chrono::milliseconds kSettle{500};
constexpr std::chrono::seconds kWindow{6};

// Settings of one drone; a lidar at `points_per_second` unless it is 0.
std::string settings(uint16_t port, uint32_t points_per_second) {
  std::string sensors;
  if (points_per_second != 0) {
    sensors = R"(, "Sensors": {"lidar": {"SensorType": 6, "Enabled": true, "PointsPerSecond": )" +
              std::to_string(points_per_second) + "}}";
  }
  return R"({"SettingsVersion": 1.2, "SimMode": "Multirotor", "ClockSpeed": 1, )"
         R"("ApiServerPort": )" +
         std::to_string(port) + R"(, "Vehicles": {"Drone": {"VehicleType": "SimpleFlight")" +
         sensors + "}}}";
}

// Simulated nanoseconds of the drone's state as the server reports them.
int64_t simulatedNanos(rpc::client& client) {
  const msgpack::object_handle reply = client.call("getMultirotorState", "");
  const auto state = reply.get().as<std::map<std::string, msgpack::object>>();
  return state.at("timestamp").as<int64_t>();
}

// A Qalt whose drone carries a lidar at `points_per_second` (none at 0), and a client of it.
struct Subject {
  explicit Subject(uint32_t points_per_second)
      : port(freePort(SOCK_STREAM)),
        run(settings(port, points_per_second), {}, bench::QaltProcess::Output::kDiscard) {}

  // Connects once the server answers, then reads the drone's state once; throws when it does
  // not answer by `give_up`.
  void connect(Clock::time_point give_up) {
    client = run.connect(port, std::max(give_up - Clock::now(), Clock::duration::zero()),
                         std::chrono::milliseconds(20));
    simulatedNanos(*client);
  }
  void markStart() {
    sim_start = simulatedNanos(*client);
    wall_start = Clock::now();
  }
  // Simulated seconds per wall second since markStart.
  double simulatedPerWallSecond() {
    const int64_t sim_end = simulatedNanos(*client);
    const double wall_s = std::chrono::duration<double>(Clock::now() - wall_start).count();
    return static_cast<double>(sim_end - sim_start) * 1e-9 / wall_s;
  }

  uint16_t port;
  bench::QaltProcess run;
  std::unique_ptr<rpc::client> client;
  int64_t sim_start = 0;
  Clock::time_point wall_start;
};

// The three runs go side by side over the same wall seconds, so a change in the machine's load
// meets them all alike.
void BM_PhysicsRealTimeWithLidarAtTheCap(benchmark::State& state) {
  for (auto _ : state) {
    try {
      Subject none(0);
      Subject reference(160000);
      Subject cap(1000000);
      Subject* const subjects[] = {&none, &reference, &cap};
      const Clock::time_point give_up = Clock::now() + kStartLimit;
      for (Subject* subject : subjects) {
        subject->connect(give_up);
      }
      std::this_thread::sleep_for(kSettle);
      for (Subject* subject : subjects) {
        subject->markStart();
      }
      std::this_thread::sleep_for(kWindow);
      const double none_ratio = none.simulatedPerWallSecond();
      const double reference_ratio = reference.simulatedPerWallSecond();
      const double cap_ratio = cap.simulatedPerWallSecond();
      state.counters["sim_per_wall_no_lidar"] = none_ratio;
      state.counters["sim_per_wall_160k"] = reference_ratio;
      state.counters["sim_per_wall_1M"] = cap_ratio;
      state.counters["1M_over_no_lidar"] = cap_ratio / none_ratio;
      state.counters["1M_over_160k"] = cap_ratio / reference_ratio;
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      return;
    }
  }
}
BENCHMARK(BM_PhysicsRealTimeWithLidarAtTheCap)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace qalt
