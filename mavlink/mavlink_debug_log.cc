/*
 * Writes log text unchanged to stderr for negative levels and otherwise to stdout, flushed at
 * once; libraryLog shares one static logger.
 */
#include "mavlink/mavlink_debug_log.h"

#include <cstdio>

namespace dadizuradu {

void MavLinkDebugLog::log(int level, const std::string& text) {
  if (level < 0) {
    std::fwrite(text.data(), 1, text.size(), stderr);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

void libraryLog(const std::string& text, int level) {
  static MavLinkDebugLog debug_log;
  debug_log.log(level, text);
}

}  // namespace dadizuradu
