#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace engine {

enum class ELogVerbosity {
  NoLogging = 0,
  Fatal,
  Error,
  Warning,
  Display,
  Log,
  Verbose,
  VeryVerbose
};

const char* VerbosityName(ELogVerbosity verbosity);

// A log category with a run-time verbosity limit; lines above the limit are dropped.
class FLogCategory {
 public:
  explicit FLogCategory(std::string name, ELogVerbosity verbosity = ELogVerbosity::Log);
  const std::string& GetName() const { return name_; }
  ELogVerbosity GetVerbosity() const;
  void SetVerbosity(ELogVerbosity verbosity);
  bool IsSuppressed(ELogVerbosity verbosity) const { return verbosity > GetVerbosity(); }

 private:
  std::string name_;
  std::atomic_int verbosity_;
};

struct FLogLine {
  std::string category;
  ELogVerbosity verbosity;
  std::string text;
};

// Writes a line to the engine log and to every sink, unless the category suppresses the
// verbosity. The log's echo puts warnings and errors on the standard error stream ("LogTemp:
// Warning: text") and other lines on the standard output stream ("LogTemp: text"). Safe from
// any thread.
void EngineLog(const FLogCategory& category, ELogVerbosity verbosity, const std::string& text);
// The same line for the sinks only, for a caller that prints it on a stream of its own, so the
// console shows it once.
void EngineLogWithoutEcho(const FLogCategory& category, ELogVerbosity verbosity,
                          const std::string& text);

// Sinks see every line that passes its category; they run on the logging thread, under the log
// lock, so they must not log themselves. Returns an id for RemoveLogSink.
int AddLogSink(std::function<void(const FLogLine&)> sink);
void RemoveLogSink(int id);
// Turns the console echo of the engine log on or off (on by default).
void SetLogEcho(bool enabled);

extern FLogCategory LogTemp;
extern FLogCategory LogEngine;

}  // namespace engine
