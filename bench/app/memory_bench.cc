// Resident memory of a running multirotor Qalt per added drone: the executable started with 1
// and with N simple-flight drones, nobody asking for images, its VmRSS read from /proc once its
// RPC server answers and two seconds of flying have passed. Reports the megabytes each drone
// past the first adds ("mb_per_added_drone"), beside the 1-drone run in the same benchmark.
//
// Each drone has five cameras of ten image kinds. Their render targets hold no pixels until a
// capture draws into them (and give them back when the kind is turned off), and image requests
// draw into buffers of their own, so a drone nobody looks through costs no image memory.
// Measured: 17.6 MB with 1 drone, 22.2 MB with 10, 0.51 MB per added drone (15 MB before these
// changes, the 50 half-float targets of 256 x 144 of each drone).

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/qalt_process.h"
#include "mavlink/tests/loopback_test_util.h"

namespace qalt {
namespace {

using bench::QaltProcess;
using dadizuradu::testing_util::freePort;

std::string droneSettings(uint16_t port, int drones) {
  std::string vehicles;
  for (int i = 0; i < drones; ++i) {
    if (i > 0)
      vehicles += ", ";
    // Four metres apart on a row, so nobody lands on another.
    vehicles += "\"Drone" + std::to_string(i + 1) +
                "\": {\"VehicleType\": \"SimpleFlight\", \"X\": " + std::to_string(4 * i) +
                ", \"Y\": 0, \"Z\": 0}";
  }
  return R"({"SettingsVersion": 1.2, "SimMode": "Multirotor", "ApiServerPort": )" +
         std::to_string(port) + R"(, "Vehicles": {)" + vehicles + "}}";
}

// Resident bytes of a run with `drones` drones, two seconds after its RPC server answered.
int64_t residentWith(int drones) {
  const uint16_t port = freePort(SOCK_STREAM);
  QaltProcess run(droneSettings(port, drones));
  const auto listed = run.connect(port, std::chrono::seconds(60))
                          ->call("listVehicles")
                          .get()
                          .as<std::vector<std::string>>();
  if (listed.size() != static_cast<size_t>(drones))
    throw std::runtime_error("Qalt lists " + std::to_string(listed.size()) + " drones, not " +
                             std::to_string(drones));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int64_t bytes = run.residentBytes();
  run.end();
  return bytes;
}

void BM_ResidentMemoryPerAddedDrone(benchmark::State& state) {
  const int drones = static_cast<int>(state.range(0));
  int64_t one = 0, many = 0;
  try {
    for (auto _ : state) {
      one = residentWith(1);
      many = residentWith(drones);
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  constexpr double kMb = 1024.0 * 1024.0;
  state.counters["mb_1_drone"] = static_cast<double>(one) / kMb;
  state.counters["mb_n_drones"] = static_cast<double>(many) / kMb;
  state.counters["mb_per_added_drone"] = static_cast<double>(many - one) / kMb / (drones - 1);
}
BENCHMARK(BM_ResidentMemoryPerAddedDrone)
    ->ArgName("drones")
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace qalt
