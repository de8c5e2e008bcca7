// The start of a run: from exec of the Qalt executable to its sim mode being up (the line the
// sim mode posts at the end of its BeginPlay), and the frames per second of the idle game loop
// of the default world in computer-vision mode.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Source/vonrel_registration.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "engine/runtime/engine.h"

extern char** environ;

namespace qalt {
namespace {

const char kSettings[] = R"(-settings={"SettingsVersion": 1.2, "SimMode": "ComputerVision"})";

// Starts Qalt, reads its stdout until the sim mode's first line, then ends it with SIGTERM.
void runUntilStarted() {
  int out[2];
  if (pipe(out) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = QALT_EXECUTABLE;
  std::string settings = kSettings;
  std::vector<char*> argv = {program.data(), settings.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + program);
  }
  FILE* stream = fdopen(out[0], "r");
  char line[4096];
  bool started = false;
  while (!started && std::fgets(line, sizeof line, stream) != nullptr)
    started = std::strstr(line, "Press F1 to see help") != nullptr;
  kill(pid, SIGTERM);
  // Read to the end: a closed pipe would end the run by SIGPIPE instead of its own exit.
  while (std::fgets(line, sizeof line, stream) != nullptr) {
  }
  std::fclose(stream);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!started || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("Qalt did not start and end cleanly");
}

void BM_ExecToSimModeStarted(benchmark::State& state) {
  for (auto _ : state) runUntilStarted();
}
BENCHMARK(BM_ExecToSimModeStarted)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleGameLoopFrame(benchmark::State& state) {
  registerVonrelTypes();
  platform::setProcessCommandLine(std::vector<std::string>{kSettings});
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
