/*
 * Logs flight debug text only while an environment variable asks for it; the variable is read anew
 * on each call.
 */
#include "corelib/control/flight_debug_log.h"

#include <cstdlib>
#include <cstring>

#include "corelib/foundation/logger.h"

namespace qalt {

bool flightDebugEnabled() {
  const char* value = std::getenv(kFlightDebugVariable);
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void logFlightDebug(const std::string& text) {
  if (flightDebugEnabled()) {
    common_utils::Utils::logMessage(text, 0);
  }
}

}  // namespace qalt
