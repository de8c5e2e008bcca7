// Lock-step cycles per second of the PX4 connector against an instantly echoing PX4 played in
// this process over loopback UDP, and the simulator's own time per cycle (the sensor step and
// the connector's update, without the wait for PX4's answer).

#include <chrono>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "corelib/autopilot/tests/px4_test_rig.h"
#include "corelib/autopilot/tests/scripted_px4.h"
#include "corelib/foundation/logger.h"

namespace {

class QuietLogger : public common_utils::Utils::Logger {
 public:
  void log(int, const std::string&) override {}
};

void BM_Px4LockStepCycle(benchmark::State& state) {
  QuietLogger quiet;
  common_utils::Utils::Logger* previous = common_utils::Utils::getSetLogger(&quiet);
  auto transport = std::make_unique<qalt::testing::UdpTransport>();
  const qalt::MavLinkConnectionSettings settings = qalt::testing::udpSettings(transport->port());
  qalt::testing::ScriptedPx4 px4(std::move(transport));
  px4.base_mode = 81 | 128;
  qalt::testing::Px4Rig rig(settings);
  qalt::PeriodicRunner& runner = rig.world.getRunner();

  // Step as the physics thread would until PX4 runs in lock-step.
  bool engaged = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!engaged && std::chrono::steady_clock::now() < deadline) {
    if (!runner.isHeld()) {
      rig.step();
    }
    for (const std::string& line : rig.drain()) {
      engaged = engaged || line == "Enabling lockstep mode";
    }
  }
  if (!engaged) {
    state.SkipWithError("lock-step never engaged");
    common_utils::Utils::getSetLogger(previous);
    return;
  }

  double own_seconds = 0;
  for (auto _ : state) {
    // The world holds until PX4's answer lifts the hold; an answer lost on the loopback ends
    // the run (the hold would keep the world back for seconds).
    const auto wait_start = std::chrono::steady_clock::now();
    while (runner.isHeld()) {
      if (std::chrono::steady_clock::now() - wait_start > std::chrono::seconds(1)) {
        state.SkipWithError("PX4's answer did not come within a second");
        break;
      }
    }
    if (runner.isHeld()) {
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    rig.step();
    own_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["cycles_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["own_us_per_cycle"] = own_seconds * 1e6 / static_cast<double>(state.iterations());
  rig.api->disconnectVehicle();
  common_utils::Utils::getSetLogger(previous);
}
BENCHMARK(BM_Px4LockStepCycle)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

}  // namespace
