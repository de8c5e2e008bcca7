// Game frames per second of the car sim mode in the shipped Qalt world with 1 and 10 cars, each
// frame the whole game loop: every car's adapter choosing its controls and driving its movement,
// the vehicle physics and the sim mode's tick. The cars stand apart on open ground, engines idling.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Source/SimMode/sim_mode_base.h"
#include "Source/vonrel_registration.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/runtime/engine.h"

namespace qalt {
namespace {

// Cars in a row across open ground west of the player start, 15 m apart.
std::string carSettings(int cars) {
  std::string vehicles;
  for (int i = 0; i < cars; ++i) {
    if (i > 0)
      vehicles += ", ";
    vehicles += "\"Car" + std::to_string(i + 1) +
                R"(": {"VehicleType": "PhysXCar", "X": -100, "Y": )" +
                std::to_string(-60 + 15 * i) + R"(, "Z": -1})";
  }
  return R"(-settings={"SettingsVersion": 1.2, "SimMode": "Car", "EnableRpc": false, )"
         R"("Vehicles": {)" +
         vehicles + "}}";
}

void BM_CarModeFrame(benchmark::State& state) {
  const int cars = static_cast<int>(state.range(0));
  registerVonrelTypes();
  platform::setProcessCommandLine(std::vector<std::string>{carSettings(cars)});
  engine::FEngineConfig config;
  config.content_root = QALT_SOURCE_CONTENT_DIR;
  config.echo_screen_messages = false;
  auto engine = std::make_unique<engine::UEngine>(config);
  if (!engine->Start()) {
    state.SkipWithError("the Qalt world does not load");
    return;
  }
  ASimModeBase* sim_mode = ASimModeBase::getSimMode();
  if (sim_mode == nullptr || static_cast<int>(sim_mode->getVehicleAdapters().size()) != cars) {
    engine->Shutdown();
    state.SkipWithError("the car mode did not make every car");
    return;
  }
  // Settled on their wheels first.
  for (int i = 0; i < 100; ++i) engine->Tick();
  for (auto _ : state) engine->Tick();
  engine->Shutdown();
  platform::setProcessCommandLine(std::vector<std::string>{});
  state.SetItemsProcessed(state.iterations());  // items per second = frames per second
  state.counters["cars"] = cars;
}
BENCHMARK(BM_CarModeFrame)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace qalt
