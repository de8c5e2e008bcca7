/*
 * Filters log lines by category, echoes them to the console and hands them to registered sinks.
 * Both logging calls end in WriteLogLine, which drops suppressed lines before taking the lock. The
 * sinks, their ids and the echo switch share one mutex, while each category's limit is an atomic
 * that can change without it.
 */
#include "engine/core/engine_log.h"

#include <iostream>
#include <map>
#include <mutex>
#include <utility>

namespace engine {
namespace {

struct LogState {
  std::mutex mutex;
  std::map<int, std::function<void(const FLogLine&)>> sinks;
  int last_id = 0;
  bool echo = true;
};

LogState& State() {
  // Never freed, so code that logs during static destruction still finds a live mutex and sink
  // map.
  static LogState* state = new LogState();
  return *state;
}

// Echo on its stream, then the sinks, all under the log lock so lines never interleave.
void WriteLogLine(const FLogCategory& category, ELogVerbosity verbosity, const std::string& text,
                  bool echo) {
  // NoLogging is 0 and so passes every category's limit; it needs its own test.
  if (verbosity == ELogVerbosity::NoLogging || category.IsSuppressed(verbosity))
    return;
  FLogLine line{category.GetName(), verbosity, text};
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (echo && state.echo) {
    // Lower values are more severe, so this covers Fatal, Error and Warning.
    const bool problem = verbosity <= ELogVerbosity::Warning;
    std::ostream& out = problem ? std::cerr : std::cout;
    out << line.category << ": ";
    if (problem)
      out << VerbosityName(verbosity) << ": ";
    out << text << std::endl;
  }
  // Ids only grow, so sinks run in the order they were added. The mutex is not recursive: a sink
  // must not add or remove sinks or switch the echo either.
  for (auto& [id, sink] : state.sinks) sink(line);
}

}  // namespace

FLogCategory LogTemp("LogTemp");
FLogCategory LogEngine("LogEngine");

const char* VerbosityName(ELogVerbosity verbosity) {
  switch (verbosity) {
    case ELogVerbosity::NoLogging:
      return "NoLogging";
    case ELogVerbosity::Fatal:
      return "Fatal";
    case ELogVerbosity::Error:
      return "Error";
    case ELogVerbosity::Warning:
      return "Warning";
    case ELogVerbosity::Display:
      return "Display";
    case ELogVerbosity::Log:
      return "Log";
    case ELogVerbosity::Verbose:
      return "Verbose";
    case ELogVerbosity::VeryVerbose:
      return "VeryVerbose";
  }
  // Reached only by a value outside the enumerators.
  return "Log";
}

FLogCategory::FLogCategory(std::string name, ELogVerbosity verbosity)
    : name_(std::move(name)), verbosity_(static_cast<int>(verbosity)) {}

ELogVerbosity FLogCategory::GetVerbosity() const {
  return static_cast<ELogVerbosity>(verbosity_.load());
}

void FLogCategory::SetVerbosity(ELogVerbosity verbosity) {
  verbosity_.store(static_cast<int>(verbosity));
}

void EngineLog(const FLogCategory& category, ELogVerbosity verbosity, const std::string& text) {
  WriteLogLine(category, verbosity, text, /*echo=*/true);
}

void EngineLogWithoutEcho(const FLogCategory& category, ELogVerbosity verbosity,
                          const std::string& text) {
  WriteLogLine(category, verbosity, text, /*echo=*/false);
}

int AddLogSink(std::function<void(const FLogLine&)> sink) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Incremented first, so the first id is 1.
  state.sinks[++state.last_id] = std::move(sink);
  return state.last_id;
}

void RemoveLogSink(int id) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // An unknown id is ignored. Waiting for the lock means that the sink is not running on another
  // thread once this returns.
  state.sinks.erase(id);
}

void SetLogEcho(bool enabled) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.echo = enabled;
}

}  // namespace engine
