#include "corelib/foundation/logger.h"

#include <atomic>
#include <climits>
#include <iostream>

namespace common_utils {
namespace Utils {

void Logger::log(int level, const std::string& message) {
  std::ostream& out = level < 0 ? std::cerr : std::cout;
  out << message << std::endl;
}

namespace {

// Atomic so that a test swapping loggers while other threads log stays well defined.
std::atomic<Logger*>& currentLogger() {
  static std::atomic<Logger*> current{nullptr};
  return current;
}

}  // namespace

Logger* getSetLogger(Logger* logger) {
  static Logger default_logger;
  std::atomic<Logger*>& current = currentLogger();
  if (logger != nullptr) {
    current.store(logger);
    return logger;
  }
  Logger* expected = nullptr;
  current.compare_exchange_strong(expected, &default_logger);
  return current.load();
}

int getSetMinLogLevel() {
  return INT_MIN;
}

void logMessage(std::string message, int level) {
  if (level >= getSetMinLogLevel()) {
    getSetLogger()->log(level, message);
  }
}

}  // namespace Utils
}  // namespace common_utils
