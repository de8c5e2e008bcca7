// The simulator's executable: the engine with the default world, in a window when a display is
// there (headless otherwise, or with -headless); the level's game mode and HUD start the
// simulation. SIGINT, SIGTERM or closing the window ends the run with every world's EndPlay; a
// simulation that cannot start ends it at once with a non-zero status. Keys come from the
// window, the terminal it was started from, the machine's keyboards and its first gamepad. An
// argument it does not know ends it before anything starts, with the usage on standard error
// and status 2; -h or --help prints the usage on standard output.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "Source/vonrel_registration.h"
#include "app/command_line.h"
#include "corelib/foundation/platform/process_command_line.h"
#include "corelib/foundation/platform/process_exit.h"
#include "engine/input/evdev_keyboard.h"
#include "engine/input/gamepad.h"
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

bool hasCommandLineFlag(const std::string& flag) {
  for (const std::string& argument : qalt::platform::processCommandLine()) {
    if (argument.size() == flag.size() &&
        std::equal(argument.begin(), argument.end(), flag.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return true;
  }
  return false;
}

bool displayNamed() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0')
      return true;
  }
  return false;
}

// "-headless" keeps the window shut, "-windowed" insists on one; otherwise a display opens it.
engine::FEngineConfig::EWindow windowFromCommandLine() {
  const bool headless = hasCommandLineFlag("-headless");
  const bool windowed = hasCommandLineFlag("-windowed");
  if (headless && windowed)
    throw std::invalid_argument("-headless and -windowed ask for opposite things; give one");
  if (headless)
    return engine::FEngineConfig::EWindow::None;
  if (windowed) {
    if (!displayNamed())
      throw std::invalid_argument(
          "-windowed needs a display, but neither DISPLAY nor WAYLAND_DISPLAY is set; run "
          "without -windowed to run headless");
    return engine::FEngineConfig::EWindow::Required;
  }
  return displayNamed() ? engine::FEngineConfig::EWindow::IfPossible
                        : engine::FEngineConfig::EWindow::None;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks of a MiB or more (large requests and replies, images) are mapped each on its own and
  // given back to the system when freed. Left to adjust itself, the allocator keeps every size
  // up to the largest freed so far in its heaps, one per thread, and a burst of large requests
  // would stay resident after its clients left.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Below that size, a heap keeps up to a MiB free at its top rather than giving it back at
  // once: a block freed after each call (a 1080p PNG file of 600 kB, freed once its reply is
  // sent) was unmapped and had its pages faulted in and cleared again by the next call.
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  qalt::platform::setProcessCommandLine(argc, argv);
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  try {
    const qalt::app::CommandLineCheck check =
        qalt::app::checkCommandLine(qalt::platform::processCommandLine());
    if (check.verdict == qalt::app::CommandLineCheck::kHelp) {
      std::fputs(qalt::app::usageText().c_str(), stdout);
      return 0;
    }
    if (check.verdict == qalt::app::CommandLineCheck::kUnknown) {
      std::fprintf(stderr, "Qalt: unknown argument \"%s\"%s%s\n\n%s", check.argument.c_str(),
                   check.hint.empty() ? "" : ": ", check.hint.c_str(),
                   qalt::app::usageText().c_str());
      return 2;
    }
    qalt::registerVonrelTypes();
    engine::FEngineConfig config;
    config.frame_rate = frameRateFromCommandLine();
    config.window = windowFromCommandLine();
    config.window_title = "Qalt";
    engine::UEngine engine(config);
    // The terminal Qalt was started from, the machine's keyboards and its first gamepad; with
    // none of them, keys come only from clients.
    engine.AddKeySource(engine::OpenTerminalKeyboard(STDIN_FILENO));
    for (auto& keyboard : engine::OpenEvdevKeyboards()) engine.AddKeySource(std::move(keyboard));
    engine.SetGamepad(engine::OpenGamepad(*engine::MakePlatformJoystickDriver()));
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
