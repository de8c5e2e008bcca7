// The running multirotor mode in the shipped Qalt world with 1, 10 and 50 simple-flight drones
// hovering 2 m up, the game loop paced at 60 frames per second as a run paces it, at clock
// speeds 1, 4 and 10 (fifty at speed 1 only, ten up to 4). Each iteration is one client's
// "getMultirotorState" over RPC, so the time per iteration is the state-read latency; the counters
// give the physics steps per wall second, the game frames per second and the simulated seconds per
// wall second. A clock speed whose simulated seconds per wall second fall short of it is past what
// the physics thread keeps up with. Every wait is bounded: a case whose start-up or take-offs do
// not finish in time ends with an error that says which drones did not take off and why.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/Vehicles/Multirotor/multirotor_pawn_sim_adapter.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/runtime/engine.h"
#include "mavlink/tests/loopback_test_util.h"
#include "mprpc/client.h"

namespace qalt {
namespace {

using dadizuradu::testing_util::freePort;

constexpr double kPhysicsStepS = 0.003;  // the stepped clock's advance per physics step
// Wall seconds the engine's start and all the take-offs together may take.
constexpr double kStartWallS = 120;
constexpr double kTakeoffWallS = 90;
// A drone still settling is asked again this often at most, 10 ms apart.
constexpr int kTakeoffTries = 500;
// A drone this far below its start (NED z, metres) fell through the ground and never settles.
constexpr float kFellThroughZ = 5;

double wallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Drones on a 3 m grid on open ground south of the player start, ten to a row.
std::string droneSettings(int drones, double clock_speed, uint16_t port) {
  std::string vehicles;
  for (int i = 0; i < drones; ++i) {
    if (i > 0)
      vehicles += ", ";
    vehicles += "\"Drone" + std::to_string(i) + R"(": {"VehicleType": "SimpleFlight", "X": )" +
                std::to_string(-20 - 3 * (i % 10)) +
                ", \"Y\": " + std::to_string(-6 + 3 * (i / 10)) + ", \"Z\": 0}";
  }
  return R"(-settings={"SettingsVersion": 1.2, "ApiServerPort": )" + std::to_string(port) +
         ", \"ClockSpeed\": " + std::to_string(clock_speed) + R"(, "Vehicles": {)" + vehicles +
         "}}";
}

// A Qalt run in this process: its game thread starts the engine, takes every drone off, then
// ticks until the run ends.
class HoveringRun {
 public:
  HoveringRun(int drones, double clock_speed) : drones_(drones), port_(freePort(SOCK_STREAM)) {
    registerVonrelTypes();
    platform::setProcessCommandLine(
        std::vector<std::string>{droneSettings(drones, clock_speed, port_)});
    game_thread_ = std::thread([this] {
      runGame();
    });
    const double give_up = wallNow() + kStartWallS;
    while (!ready_ && !failed_) {
      if (wallNow() > give_up) {
        // The game thread is stuck; it cannot be joined, so the process ends with the error.
        std::fprintf(stderr, "the multirotor mode did not start within %.0f s\n", kStartWallS);
        std::abort();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ~HoveringRun() {
    stop_ = true;
    game_thread_.join();
    platform::setProcessCommandLine(std::vector<std::string>{});
  }

  bool failed() const { return failed_; }
  const std::string& failure() const { return failure_; }
  uint16_t port() const { return port_; }
  uint64_t frames() const { return frames_; }
  double simSeconds() const { return static_cast<double>(getGlobalClock()->nowNanos()) * 1e-9; }

 private:
  void runGame() {
    engine::FEngineConfig config;
    config.content_root = QALT_SOURCE_CONTENT_DIR;
    config.echo_screen_messages = false;
    config.frame_rate = 60;
    engine::UEngine engine(config);
    try {
      if (!engine.Start())
        throw std::runtime_error("the Qalt world does not load");
      takeOffAll(engine);
    } catch (const std::exception& error) {
      failure_ = error.what();
      failed_ = true;
      engine.Shutdown();
      return;
    }
    ready_ = true;
    while (!stop_) {
      engine.Tick();
      ++frames_;
    }
    engine.Shutdown();
  }

  // Every drone's take-off on a thread of its own, as clients would ask, while the game ticks.
  // Bounded: a drone that keeps refusing, fell through the ground, or is not up when the time is
  // over counts as failed, and the failures are reported together.
  void takeOffAll(engine::UEngine& engine) {
    ASimModeBase* sim_mode = ASimModeBase::getSimMode();
    if (sim_mode == nullptr || static_cast<int>(sim_mode->getVehicleAdapters().size()) != drones_)
      throw std::runtime_error("the multirotor mode did not make every drone");
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    std::mutex failures_mutex;
    std::string failures;
    const auto fail = [&](const std::string& drone, const std::string& why) {
      std::lock_guard<std::mutex> lock(failures_mutex);
      failures += " " + drone + ": " + why + ";";
    };
    std::vector<MultirotorApiBase*> apis;
    std::vector<std::thread> pilots;
    for (const auto& adapter : sim_mode->getVehicleAdapters()) {
      auto* multirotor = dynamic_cast<MultirotorPawnSimAdapter*>(adapter.get());
      if (multirotor == nullptr)
        throw std::runtime_error("a vehicle is no multirotor");
      MultirotorApiBase* api = multirotor->getMultirotorApi();
      apis.push_back(api);
      const std::string name = multirotor->getVehicleName();
      pilots.emplace_back([api, name, &done, &stop, &fail] {
        try {
          api->enableApiControl(true);
          if (!api->armDisarm(true))
            throw std::runtime_error("it did not arm");
          // A drone still settling from its drop refuses the take-off: asked again, a bounded
          // number of times, unless it fell through the ground.
          for (int attempt = 1;; ++attempt) {
            if (stop)
              throw std::runtime_error("not up when the time was over");
            try {
              if (!api->takeoff(60))
                throw std::runtime_error("the take-off timed out or was cancelled");
              break;
            } catch (const VehicleApiBase::VehicleMoveException& refused) {
              const float z = api->getMultirotorState().kinematics_estimated.position.z();
              if (z > kFellThroughZ)
                throw std::runtime_error("it fell through the ground (z " + std::to_string(z) +
                                         " m)");
              if (attempt == kTakeoffTries)
                throw std::runtime_error("refused " + std::to_string(kTakeoffTries) +
                                         " times: " + refused.what());
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
          }
        } catch (const std::exception& error) {
          fail(name, error.what());
        }
        ++done;
      });
    }
    const double give_up = wallNow() + kTakeoffWallS;
    while (done < drones_) {
      engine.Tick();
      if (wallNow() > give_up) {
        // Commands still running end at their next check, and none starts after; the ticks go
        // on until every pilot has returned.
        if (!stop.exchange(true))
          fail("all", "not every take-off ended within " +
                          std::to_string(static_cast<int>(kTakeoffWallS)) + " s");
        for (MultirotorApiBase* api : apis) api->cancelLastTask();
      }
    }
    for (std::thread& pilot : pilots) pilot.join();
    if (!failures.empty())
      throw std::runtime_error("not every drone took off:" + failures);
  }

  const int drones_;
  const uint16_t port_;
  std::thread game_thread_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> frames_{0};
  std::string failure_;
};

void BM_HoveringDronesStateRead(benchmark::State& state) {
  const int drones = static_cast<int>(state.range(0));
  const double clock_speed = static_cast<double>(state.range(1));
  HoveringRun run(drones, clock_speed);
  if (run.failed()) {
    state.SkipWithError(run.failure().c_str());
    return;
  }
  rpc::client client("127.0.0.1", run.port());
  const std::string last_drone = "Drone" + std::to_string(drones - 1);

  const auto wall_start = std::chrono::steady_clock::now();
  const double sim_start = run.simSeconds();
  const uint64_t frames_start = run.frames();
  for (auto _ : state) {
    benchmark::DoNotOptimize(client.call("getMultirotorState", last_drone));
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double sim = run.simSeconds() - sim_start;
  state.counters["drones"] = drones;
  state.counters["clock_speed"] = clock_speed;
  state.counters["steps_per_s"] = sim / kPhysicsStepS / wall;
  state.counters["frames_per_s"] = static_cast<double>(run.frames() - frames_start) / wall;
  state.counters["sim_s_per_wall_s"] = sim / wall;
}
BENCHMARK(BM_HoveringDronesStateRead)
    // The running process with fifty and a hundred drones, and ten at speed 10, is measured by
    // bench/vehicles/many_drones_process_bench.
    ->Args({1, 1})
    ->Args({10, 1})
    ->Args({50, 1})
    ->Args({1, 4})
    ->Args({10, 4})
    ->Args({1, 10})
    ->ArgNames({"drones", "speed"})
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace qalt
