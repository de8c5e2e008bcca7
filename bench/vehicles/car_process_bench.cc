// Game frames per second of a running Qalt in the car mode with 10 cars driven by a client (API
// control, each car its own throttle and steering), its frame rate uncapped (-fps=0), beside the
// same world and cars driven alike in this process for as many frames (the car mode benchmark's
// loop: the engine ticked as fast as it goes, nothing echoed). The running process's
// frames are counted by the simulation itself: paused, then "simContinueForFrames", timed until it
// pauses again. Counters: frames_per_s (the process), reference_frames_per_s (in process),
// of_reference their ratio, and output_bytes_per_s, what the process wrote to its standard output
// meanwhile.
//
// Each car posts six on-screen lines per frame (its control mode, shown as "Keyboard" and then
// "API" in the same frame, and its five controls, which differ from car to car), and the board
// echoed every change of a line to standard output and flushed it: a driven car's lines changed
// every frame. The board now echoes a changed line at most once per second per line, so those
// lines cost the console a few lines a second.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/vonrel_registration.h"
#include "bench/support/qalt_process.h"
#include "bench/vehicles/vehicle_process_util.h"
#include "corelib/control/car_vehicle_api.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "corelib/rpc/rpc_car_records.h"
#include "engine/runtime/engine.h"

namespace qalt {
namespace {

using bench::freeTcpPort;
using bench::QaltProcess;
using bench::wallSeconds;
using bench::withApiServerPort;

constexpr int kCars = 10;
constexpr uint32_t kFrames = 3000;
// Settling frames before either measurement.
constexpr uint32_t kSettleFrames = 100;
constexpr double kFramesWallS = 60;

std::string carName(int i) {
  return "Car" + std::to_string(i + 1);
}

// Car i's controls: a crawl, each car steering its own way.
CarControls carControls(int i) {
  CarControls controls;
  controls.throttle = 0.05f + 0.01f * static_cast<float>(i);
  controls.steering = -0.5f + 0.1f * static_cast<float>(i);
  return controls;
}

// Cars in a row across open ground west of the player start, 15 m apart.
std::string carSettings(int cars) {
  std::string vehicles;
  for (int i = 0; i < cars; ++i) {
    if (i > 0)
      vehicles += ", ";
    vehicles += "\"" + carName(i) + "\"" + R"(: {"VehicleType": "PhysXCar", "X": -100, "Y": )" +
                std::to_string(-60 + 15 * i) + R"(, "Z": -1})";
  }
  return R"({"SettingsVersion": 1.2, "SimMode": "Car", "Vehicles": {)" + vehicles + "}}";
}

// Frames per second of the car mode in this process over kFrames frames.
double inProcessFramesPerSecond() {
  registerVonrelTypes();
  // The engine reads its settings from the command line; no RPC server, as no client comes.
  std::string settings = carSettings(kCars);
  settings.insert(settings.rfind('}'), R"(, "EnableRpc": false)");
  platform::setProcessCommandLine(std::vector<std::string>{"-settings=" + settings});
  engine::FEngineConfig config;
  config.content_root = QALT_SOURCE_CONTENT_DIR;
  config.echo_screen_messages = false;
  auto engine = std::make_unique<engine::UEngine>(config);
  if (!engine->Start())
    throw std::runtime_error("the Qalt world does not load in process");
  ASimModeBase* sim_mode = ASimModeBase::getSimMode();
  if (sim_mode == nullptr || static_cast<int>(sim_mode->getVehicleAdapters().size()) != kCars) {
    engine->Shutdown();
    throw std::runtime_error("the car mode did not make every car in process");
  }
  for (int i = 0; i < kCars; ++i) {
    auto* api = dynamic_cast<CarVehicleApi*>(sim_mode->getVehicleAdapters()[i]->getVehicleApi());
    if (api == nullptr)
      throw std::runtime_error("a vehicle is no car");
    api->enableApiControl(true);
    api->setCarControls(carControls(i));
  }
  for (uint32_t i = 0; i < kSettleFrames; ++i) engine->Tick();
  const double start = wallSeconds();
  for (uint32_t i = 0; i < kFrames; ++i) engine->Tick();
  const double rate = kFrames / (wallSeconds() - start);
  engine->Shutdown();
  platform::setProcessCommandLine(std::vector<std::string>{});
  return rate;
}

// Runs `frames` frames of the paused simulation and waits, bounded, until it pauses again.
void runFrames(rpc::client& client, uint32_t frames) {
  client.call("simContinueForFrames", frames);
  const double give_up = wallSeconds() + kFramesWallS;
  while (!client.call("simIsPaused").get().as<bool>()) {
    if (wallSeconds() > give_up)
      throw std::runtime_error(std::to_string(frames) + " frames did not run within " +
                               std::to_string(static_cast<int>(kFramesWallS)) + " s");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void BM_TenCarsUncappedFrames(benchmark::State& state) {
  double rate = 0;
  double reference = 0;
  double output_rate = 0;
  try {
    for (auto _ : state) {
      reference = inProcessFramesPerSecond();
      const uint16_t port = freeTcpPort();
      QaltProcess run(withApiServerPort(carSettings(kCars), port), {"-fps=0"},
                      QaltProcess::Output::kDiscard);
      std::unique_ptr<rpc::client> client = run.connect(port, std::chrono::seconds(60));
      for (int i = 0; i < kCars; ++i) {
        client->call("enableApiControl", true, carName(i));
        msgpack::zone zone;
        client->call("setCarControls", RpcCarControls(carControls(i)).pack(zone), carName(i));
      }
      client->call("simPause", true);
      runFrames(*client, kSettleFrames);
      const uint64_t bytes_start = run.outputBytes();
      const double start = wallSeconds();
      runFrames(*client, kFrames);
      const double wall = wallSeconds() - start;
      rate = kFrames / wall;
      output_rate = static_cast<double>(run.outputBytes() - bytes_start) / wall;
      client.reset();
      run.end();
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  state.counters["cars"] = kCars;
  state.counters["frames_per_s"] = rate;
  state.counters["reference_frames_per_s"] = reference;
  state.counters["of_reference"] = rate / reference;
  state.counters["output_bytes_per_s"] = output_rate;
}
BENCHMARK(BM_TenCarsUncappedFrames)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace qalt
