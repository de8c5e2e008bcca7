#pragma once

#include <string>

#include "corelib/foundation/logger.h"

namespace qalt {

// The core library's logger inside the engine. A message holding ":\t" is a status line: the
// part before the first ":\t" becomes the prefix and the rest the suffix of an on-screen line
// (Informational, 60 s), and nothing is logged. Any other message goes to the engine log
// (LogTemp; level -2 Error, -1 Warning, else Log) and then to a standard stream (negative
// levels standard error, the others standard output), the stream even when the log category
// drops the line. The console shows each line once: on that stream, not in the engine log's
// echo. Any thread.
class EngineLogBridge : public common_utils::Utils::Logger {
 public:
  void log(int level, const std::string& message) override;

  // The process-wide bridge, never freed.
  static EngineLogBridge* instance();
};

}  // namespace qalt
