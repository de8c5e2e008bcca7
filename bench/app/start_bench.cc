// The start of a run: from exec of the Qalt executable to its sim mode being up (the line the
// sim mode posts at the end of its BeginPlay) and to its first answered "ping", and the frames
// per second of the idle game loop of the default world in computer-vision mode.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Source/vonrel_registration.h"
#include "bench/support/qalt_process.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/runtime/engine.h"
#include "mavlink/tests/loopback_test_util.h"

namespace qalt {
namespace {

using dadizuradu::testing_util::freePort;

std::string settings(uint16_t port) {
  return R"({"SettingsVersion": 1.2, "SimMode": "ComputerVision", "ApiServerPort": )" +
         std::to_string(port) + "}";
}

void runUntilStarted() {
  bench::QaltProcess run(settings(freePort(SOCK_STREAM)));
  const bool started = run.waitForLine("Press F1 to see help", std::chrono::seconds(60));
  run.end();
  if (!started)
    throw std::runtime_error("Qalt did not start");
}

// Connects until the port answers, then pings once.
void runUntilFirstPing() {
  const uint16_t port = freePort(SOCK_STREAM);
  bench::QaltProcess run(settings(port));
  // Bounded: a run whose server never listens is reported, not waited for.
  run.connect(port, std::chrono::seconds(60), std::chrono::microseconds(200)).reset();
  run.end();
}

void BM_ExecToSimModeStarted(benchmark::State& state) {
  for (auto _ : state) runUntilStarted();
}
BENCHMARK(BM_ExecToSimModeStarted)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExecToFirstAnsweredPing(benchmark::State& state) {
  for (auto _ : state) {
    try {
      runUntilFirstPing();
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
  }
}
BENCHMARK(BM_ExecToFirstAnsweredPing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleGameLoopFrame(benchmark::State& state) {
  registerVonrelTypes();
  platform::setProcessCommandLine(
      std::vector<std::string>{"-settings=" + settings(freePort(SOCK_STREAM))});
  engine::FEngineConfig config;
  config.content_root = QALT_SOURCE_CONTENT_DIR;
  config.echo_screen_messages = false;
  auto engine = std::make_unique<engine::UEngine>(config);
  if (!engine->Start()) {
    state.SkipWithError("the Qalt world does not load");
    return;
  }
  for (auto _ : state) engine->Tick();
  engine->Shutdown();
  state.SetItemsProcessed(state.iterations());  // items per second = frames per second
}
BENCHMARK(BM_IdleGameLoopFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace qalt
