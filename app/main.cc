// The simulator's executable: the engine, headless, with the default world; the level's game
// mode and HUD start the simulation. SIGINT or SIGTERM ends the run with every world's EndPlay;
// a simulation that cannot start ends it at once with a non-zero status. Keys come from the
// terminal it was started from and from the machine's keyboards.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "Source/vonrel_registration.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "corelib/foundation/platform/process_exit.h"
#include "engine/input/evdev_keyboard.h"
#include "engine/input/terminal_keyboard.h"
#include "engine/runtime/engine.h"

namespace {

// The request also ends waits that would keep the game loop from seeing it. The terminal is
// given back at once, whatever the end of the run still has to do.
void requestStop(int) {
  engine::RestoreTerminalMode();
  qalt::platform::requestProcessExit();
}

// The idle game loop's frame rate; the engine option "-fps=N" (0: uncapped) replaces it.
double frameRateFromCommandLine() {
  std::string value;
  if (!qalt::platform::findCommandLineValue("-fps=", value))
    return 60;
  try {
    const double rate = std::stod(value);
    if (rate >= 0)
      return rate;
  } catch (const std::exception&) {
  }
  throw std::invalid_argument("-fps= wants a frame rate of 0 or more, not \"" + value + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  qalt::platform::setProcessCommandLine(argc, argv);
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  try {
    qalt::registerVonrelTypes();
    engine::FEngineConfig config;
    config.frame_rate = frameRateFromCommandLine();
    engine::UEngine engine(config);
    // The terminal Qalt was started from and the machine's keyboards; with neither, keys come
    // only from clients.
    engine.AddKeySource(engine::OpenTerminalKeyboard(STDIN_FILENO));
    for (auto& keyboard : engine::OpenEvdevKeyboards()) engine.AddKeySource(std::move(keyboard));
    if (!engine.Start()) {
      std::fprintf(stderr, "Error at startup: %s\n", engine.GetLoadError().c_str());
      return 1;
    }
    std::fflush(stdout);
    while (!qalt::platform::processExitRequested() && !engine.IsExitRequested()) {
      engine.Tick();
      std::fflush(stdout);
    }
    engine.Shutdown();
    // Non-zero when the simulation could not start; its error is already on standard error.
    return engine.GetExitStatus();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Qalt: %s\n", error.what());
    return 1;
  }
}
