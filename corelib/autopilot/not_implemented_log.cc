/*
 * Remembers each text in a mutex-guarded set and logs only new ones, after releasing the lock.
 */
#include "corelib/autopilot/not_implemented_log.h"

#include "corelib/foundation/logger.h"

namespace qalt {

void NotImplementedLog::log(const std::string& text) const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!logged_.insert(text).second) {
      return;
    }
  }
  common_utils::Utils::logMessage(text, -1);
}

}  // namespace qalt
