// The start of a run: from exec of the Qalt executable to its sim mode being up (the line the
// sim mode posts at the end of its BeginPlay) and to its first answered "ping", and the frames
// per second of the idle game loop of the default world in computer-vision mode.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Source/vonrel_registration.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/runtime/engine.h"
#include "mavlink/tests/loopback_test_util.h"
#include "mprpc/client.h"

extern char** environ;

namespace qalt {
namespace {

using dadizuradu::testing_util::freePort;

std::string settingsOption(uint16_t port) {
  return R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision", "ApiServerPort": )" +
         std::to_string(port) + "}";
}

// One Qalt run with its stdout on a pipe; the destructor ends it with SIGTERM and checks it
// ended cleanly.
class QaltRun {
 public:
  explicit QaltRun(uint16_t port) {
    int out[2];
    if (pipe(out) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = QALT_EXECUTABLE;
    std::string settings = settingsOption(port);
    std::vector<char*> argv = {program.data(), settings.data(), nullptr};
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start " + program);
    }
    stream_ = fdopen(out[0], "r");
  }

  // Reads stdout until a line holding `text`; false when the output ended first.
  bool waitForLine(const char* text) {
    char line[4096];
    while (std::fgets(line, sizeof line, stream_) != nullptr) {
      if (std::strstr(line, text) != nullptr)
        return true;
    }
    return false;
  }

  // Ends the run; throws unless it exited with status 0.
  void end() {
    kill(pid_, SIGTERM);
    // Read to the end: a closed pipe would end the run by SIGPIPE instead of its own exit.
    char line[4096];
    while (std::fgets(line, sizeof line, stream_) != nullptr) {
    }
    std::fclose(stream_);
    int status = 0;
    waitpid(pid_, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("Qalt did not end cleanly");
  }

 private:
  pid_t pid_ = 0;
  FILE* stream_ = nullptr;
};

void runUntilStarted() {
  QaltRun run(freePort(SOCK_STREAM));
  const bool started = run.waitForLine("Press F1 to see help");
  run.end();
  if (!started)
    throw std::runtime_error("Qalt did not start");
}

// Connects until the port answers, then pings once.
void runUntilFirstPing() {
  const uint16_t port = freePort(SOCK_STREAM);
  QaltRun run(port);
  std::unique_ptr<rpc::client> client;
  // Bounded: a run whose server never listens is reported, not waited for.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!client) {
    try {
      client = std::make_unique<rpc::client>("127.0.0.1", port);
    } catch (const std::system_error&) {
      if (std::chrono::steady_clock::now() > give_up) {
        run.end();
        throw std::runtime_error("Qalt's server did not listen within 60 s");
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  const bool answered = client->call("ping").get().as<bool>();
  client.reset();
  run.end();
  if (!answered)
    throw std::runtime_error("ping was not answered with true");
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
  platform::setProcessCommandLine(std::vector<std::string>{settingsOption(freePort(SOCK_STREAM))});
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
