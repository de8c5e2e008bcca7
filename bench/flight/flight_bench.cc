// Simulated seconds per wall second of a whole flight with the simple-flight firmware: take-off,
// 10 m north at 2 m/s, 3 s of hover fallback, a moveByVelocity cancelled by a second thread's
// land, and the landing. The physics world's thread steps a steppable clock (3 ms per step) as
// fast as it can, while each vehicle's command threads poll it as the RPC workers would. With
// one vehicle, then ten flying at once in one world (each with its own command threads).
//
// Counters: sim_s_per_wall_s (the figure), late_hovers (hover fallbacks said while a command
// ran, a sign that the command threads fell more than 60 ms of simulated time behind; the ones
// after a command ends are silent) and
// arrival_error_m (the worst distance from the 10 m point when moveToPosition returned).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "corelib/firmware/tests/simulated_quad.h"
#include "corelib/foundation/logger.h"

namespace qalt {
namespace {

using flight_testing::FlightWorld;
using flight_testing::simNowSec;
using flight_testing::SimulatedQuad;
using flight_testing::waitSimSeconds;

// Keeps the path follower's progress lines out of the report; problems still show.
class ProblemsOnlyLogger : public common_utils::Utils::Logger {
 public:
  void log(int level, const std::string& message) override {
    if (level < 0) {
      common_utils::Utils::Logger::log(level, message);
    }
  }
};

struct FlightOutcome {
  int hover_lines = 0;
  float arrival_error = 0;
  bool completed = false;
};

int countHoverLines(SimpleFlightVehicleApi& api) {
  std::vector<std::string> lines;
  api.drainStatusMessages(lines);
  return static_cast<int>(std::count(lines.begin(), lines.end(),
                                     "API call was not received, entering hover mode for safety"));
}

// The whole flight of one vehicle, on the calling thread plus one helper thread.
FlightOutcome fly(SimulatedQuad& quad) {
  SimpleFlightVehicleApi& api = quad.api();
  FlightOutcome outcome;
  api.enableApiControl(true);
  if (!api.armDisarm(true)) {
    return outcome;
  }
  api.takeoff(20);
  const Vec3f up = quad.position();
  const bool arrived = api.moveToPosition(up.x() + 10, up.y(), up.z(), 2, 30,
                                          DrivetrainKind::FreeDirection, YawTarget(), -1, 1);
  outcome.arrival_error = (quad.position() - Vec3f(up.x() + 10, up.y(), up.z())).norm();
  waitSimSeconds(3.0);

  std::thread mover([&api] {
    api.moveByVelocity(1, 0, 0, 10, DrivetrainKind::FreeDirection, YawTarget());
  });
  const double wait_start = simNowSec();
  while (api.getVelocity().x() < 0.5 && simNowSec() - wait_start < 5) {
    std::this_thread::yield();
  }
  const bool landed = api.land(60);
  mover.join();
  outcome.hover_lines = countHoverLines(api);
  outcome.completed = arrived && landed;
  return outcome;
}

void BM_SimpleFlightScenario(benchmark::State& state) {
  static ProblemsOnlyLogger logger;
  common_utils::Utils::getSetLogger(&logger);
  const int vehicle_count = static_cast<int>(state.range(0));
  double sim_seconds = 0;
  double wall_seconds = 0;
  int late_hovers = 0;
  int incomplete = 0;
  float worst_arrival = 0;
  for (auto _ : state) {
    FlightWorld world(vehicle_count, std::chrono::nanoseconds(0));
    waitSimSeconds(0.5);
    std::vector<FlightOutcome> outcomes(static_cast<size_t>(vehicle_count));
    const double sim_start = simNowSec();
    const auto wall_start = std::chrono::steady_clock::now();
    std::vector<std::thread> pilots;
    for (int i = 0; i < vehicle_count; ++i) {
      pilots.emplace_back([&, i] {
        outcomes[static_cast<size_t>(i)] = fly(world.vehicle(i));
      });
    }
    for (std::thread& pilot : pilots) {
      pilot.join();
    }
    wall_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    sim_seconds += simNowSec() - sim_start;
    for (const FlightOutcome& outcome : outcomes) {
      late_hovers += outcome.hover_lines;
      incomplete += outcome.completed ? 0 : 1;
      worst_arrival = std::max(worst_arrival, outcome.arrival_error);
    }
  }
  state.counters["sim_s_per_wall_s"] = sim_seconds / wall_seconds;
  state.counters["sim_s"] = sim_seconds / static_cast<double>(state.iterations());
  state.counters["late_hovers"] = late_hovers;
  state.counters["incomplete"] = incomplete;
  state.counters["arrival_error_m"] = worst_arrival;
}
BENCHMARK(BM_SimpleFlightScenario)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace qalt
