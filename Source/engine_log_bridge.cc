#include "Source/engine_log_bridge.h"

#include <iostream>

#include "Source/log_messages.h"
#include "engine/core/engine_log.h"

namespace qalt {

void EngineLogBridge::log(int level, const std::string& message) {
  const size_t separator = message.find(":\t");
  if (separator != std::string::npos) {
    logMessageText(message.substr(0, separator), message.substr(separator + 2),
                   LogDebugLevel::Informational, 60);
    return;
  }
  engine::ELogVerbosity verbosity = engine::ELogVerbosity::Log;
  if (level == -2) {
    verbosity = engine::ELogVerbosity::Error;
  } else if (level == -1) {
    verbosity = engine::ELogVerbosity::Warning;
  }
  // The stream below is where the line is printed; the engine log's own console echo would
  // show it a second time.
  engine::EngineLogWithoutEcho(engine::LogTemp, verbosity, message);
  std::ostream& stream = level < 0 ? std::cerr : std::cout;
  stream << message << std::endl;
}

EngineLogBridge* EngineLogBridge::instance() {
  static EngineLogBridge* bridge = new EngineLogBridge();
  return bridge;
}

}  // namespace qalt
