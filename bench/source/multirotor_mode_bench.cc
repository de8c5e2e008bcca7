// The running multirotor mode in the shipped Qalt world with 1, 10 and 50 simple-flight drones
// hovering 2 m up, the game loop paced at 60 frames per second as a run paces it, at clock
// speeds 1, 4 and 10 (fifty at speed 1 only, ten up to 4). Each iteration is one client's
// "getMultirotorState" over RPC, so the time per iteration is the state-read latency; the counters
// give the physics steps per wall second, the game frames per second and the simulated seconds per
// wall second. A clock speed whose simulated seconds per wall second fall short of it is past what
// the physics thread keeps up with.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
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

// Drones on a 3 m grid on open ground south of the player start, ten to a row.
std::string droneSettings(int drones, double clock_speed, uint16_t port) {
  std::string vehicles;
  for (int i = 0; i < drones; ++i) {
    if (i > 0)
      vehicles += ", ";
    vehicles += "\"Drone" + std::to_string(i) + R"(": {"VehicleType": "SimpleFlight", "X": )" +
                std::to_string(-20 - 3 * (i % 10)) +
                ", \"Y\": " + std::to_string(-6 + 3 * (i / 10)) + "}";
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
    while (!ready_ && !failed_) std::this_thread::yield();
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
  void takeOffAll(engine::UEngine& engine) {
    ASimModeBase* sim_mode = ASimModeBase::getSimMode();
    if (sim_mode == nullptr || static_cast<int>(sim_mode->getVehicleAdapters().size()) != drones_)
      throw std::runtime_error("the multirotor mode did not make every drone");
    std::atomic<int> flying{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> pilots;
    for (const auto& adapter : sim_mode->getVehicleAdapters()) {
      auto* multirotor = dynamic_cast<MultirotorPawnSimAdapter*>(adapter.get());
      if (multirotor == nullptr)
        throw std::runtime_error("a vehicle is no multirotor");
      MultirotorApiBase* api = multirotor->getMultirotorApi();
      pilots.emplace_back([api, &flying, &refused] {
        try {
          api->enableApiControl(true);
          if (!api->armDisarm(true))
            throw std::runtime_error("a drone did not arm");
          // A drone still settling from its drop refuses the take-off: asked again until it
          // rests.
          for (;;) {
            try {
              api->takeoff(60);
              break;
            } catch (const VehicleApiBase::VehicleMoveException&) {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
          }
          ++flying;
        } catch (const std::exception&) {
          ++refused;
        }
      });
    }
    while (flying + refused < drones_) engine.Tick();
    for (std::thread& pilot : pilots) pilot.join();
    if (refused > 0)
      throw std::runtime_error("a drone did not take off");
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
    // Fifty drones already fall behind wall time at speed 1. Where the physics thread falls far
    // behind (fifty at 4, ten at 10) the take-offs do not finish.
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
