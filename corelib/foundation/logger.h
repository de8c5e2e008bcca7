#pragma once

#include <string>

namespace common_utils {
namespace Utils {

// Receives the core library's log messages. Levels are plain integers: 0 information,
// -1 warning, -2 error; negative means a problem. The default writes negative levels to
// stderr and the others to stdout, each message on its own flushed line. Any thread may call
// `log`, so an implementation must tolerate concurrent calls.
class Logger {
 public:
  virtual void log(int level, const std::string& message);
  virtual ~Logger() = default;
};

// Hands the message to the current logger unless its level is below the minimum level.
// Callable from any thread.
void logMessage(std::string message, int level);

// Returns the current logger, installing the default one when none is set. A non-null argument
// replaces the current logger (not owned); do that at start-up, before other threads log.
Logger* getSetLogger(Logger* logger = nullptr);

// The process-wide minimum level; it stays at the smallest int, so every message passes.
int getSetMinLogLevel();

}  // namespace Utils
}  // namespace common_utils
