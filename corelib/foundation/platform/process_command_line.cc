/*
 * Keeps the process arguments in one mutex-guarded list that a setter replaces whole. Readers get
 * copies, so what they hold stays valid after a later replacement.
 */
#include "corelib/foundation/platform/process_command_line.h"

#include <cctype>
#include <mutex>
#include <utility>

namespace qalt {
namespace platform {
namespace {

struct CommandLineState {
  std::mutex mutex;
  std::vector<std::string> arguments;
};

CommandLineState& state() {
  static CommandLineState instance;
  return instance;
}

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (size_t i = 0; i < prefix.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the casts.
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void setProcessCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    // A null entry becomes an empty string, because std::string cannot be built from a null
    // pointer.
    arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  setProcessCommandLine(std::move(arguments));
}

void setProcessCommandLine(std::vector<std::string> arguments) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().arguments = std::move(arguments);
}

std::vector<std::string> processCommandLine() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().arguments;
}

bool findCommandLineValue(const std::string& option, std::string& value) {
  std::lock_guard<std::mutex> lock(state().mutex);
  for (const std::string& argument : state().arguments) {
    // With the option "-settings=", the argument "-Settings=a b" gives "a b", and a bare
    // "-settings=" gives an empty value but still true.
    if (startsWithIgnoringCase(argument, option)) {
      value = argument.substr(option.size());
      return true;
    }
  }
  return false;
}

}  // namespace platform
}  // namespace qalt
