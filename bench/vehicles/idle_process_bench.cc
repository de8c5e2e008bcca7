// The processor time an idle Qalt uses: a multirotor run with one simple-flight drone hovering
// 2 m up at ClockSpeed 1, no client asking anything, beside a computer-vision run of the same
// world measured in the same run (the reference: its game loop alone). Both figures are the
// cores busy over the same wall time, from the processes' user and system time in /proc.
// Counters: cores (the multirotor run), reference_cores (the computer-vision run) and
// of_reference, their ratio; with QALT_REFERENCE_EXECUTABLE naming another build (today's),
// ref_cores, the multirotor run's on it, measured in the same run.
//
// The multirotor run used a whole core: its physics runner yielded in a loop through every 3 ms
// period. It now sleeps until shortly before each step is due and yields only through the last
// stretch (as long as its wakes have lately been late, at most a millisecond). With flight
// commands and timed runs asleep in the world's step gate, beside today's build in the same run:
// 0.050 and 0.076 cores (today's 0.040 and 0.078), the game loop alone 0.008-0.012.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/support/qalt_process.h"
#include "bench/vehicles/vehicle_process_util.h"

namespace qalt {
namespace {

using bench::coresBusy;
using bench::field;
using bench::freeTcpPort;
using bench::QaltProcess;
using bench::referenceExecutable;
using bench::wallSeconds;
using bench::withApiServerPort;

constexpr double kMeasureWallS = 5;

// Takes the drone off and waits, bounded, until it is up.
void hover(rpc::client& client) {
  client.call("enableApiControl", true, "Drone1");
  if (!client.call("armDisarm", true, "Drone1").get().as<bool>())
    throw std::runtime_error("the drone did not arm");
  if (!client.call("takeoff", 20.0f, "Drone1").get().as<bool>())
    throw std::runtime_error("the take-off did not finish");
  const double give_up = wallSeconds() + 30;
  for (;;) {
    const msgpack::object_handle reply = client.call("getMultirotorState", "Drone1");
    const double z =
        field(field(field(reply.get(), "kinematics_estimated"), "position"), "z_val").as<double>();
    if (z < -1)
      return;
    if (wallSeconds() > give_up)
      throw std::runtime_error("the drone is not hovering (z " + std::to_string(z) + " m)");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The cores a run of `program` (empty: this build's) uses with its one drone hovering.
double hoveringDroneCores(const std::string& program) {
  const uint16_t port = freeTcpPort();
  QaltProcess multirotor(
      withApiServerPort(R"({"SettingsVersion": 1.2, "SimMode": "Multirotor", "ClockSpeed": 1, )"
                        R"("Vehicles": {"Drone1": {"VehicleType": "SimpleFlight"}}})",
                        port),
      {}, QaltProcess::Output::kDiscard, program);
  std::unique_ptr<rpc::client> client = multirotor.connect(port, std::chrono::seconds(60));
  hover(*client);
  client.reset();
  const double cores = coresBusy(multirotor, kMeasureWallS);
  multirotor.end();
  return cores;
}

void BM_IdleHoveringDroneCores(benchmark::State& state) {
  double cores = 0;
  double reference = 0;
  double today = 0;
  const std::string today_program = referenceExecutable();
  try {
    for (auto _ : state) {
      {
        const uint16_t vision_port = freeTcpPort();
        QaltProcess vision(
            withApiServerPort(R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision"})",
                              vision_port),
            {}, QaltProcess::Output::kDiscard);
        vision.connect(vision_port, std::chrono::seconds(60)).reset();
        reference = coresBusy(vision, kMeasureWallS);
        vision.end();
      }
      cores = hoveringDroneCores("");
      if (!today_program.empty())
        today = hoveringDroneCores(today_program);
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  state.counters["cores"] = cores;
  state.counters["reference_cores"] = reference;
  state.counters["of_reference"] = reference > 0 ? cores / reference : 0;
  if (!today_program.empty())
    state.counters["ref_cores"] = today;
}
BENCHMARK(BM_IdleHoveringDroneCores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace qalt
