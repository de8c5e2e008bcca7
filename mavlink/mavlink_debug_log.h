#ifndef MAVLINK_MAVLINK_DEBUG_LOG_H_
#define MAVLINK_MAVLINK_DEBUG_LOG_H_

#include <string>

namespace dadizuradu {

// The library's diagnostic output: text at a negative level (an error) goes to the standard
// error stream, any other level to the standard output stream, unchanged and with no line
// end added.
class MavLinkDebugLog {
 public:
  virtual void log(int level, const std::string& text);
  virtual ~MavLinkDebugLog() = default;
};

// Writes through the library's single debug log, created on first use. Levels in use: -1 and
// -2 for errors, 0 for information. Safe from any thread.
void libraryLog(const std::string& text, int level);

}  // namespace dadizuradu

#endif  // MAVLINK_MAVLINK_DEBUG_LOG_H_
