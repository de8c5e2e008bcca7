#pragma once

#include <string>

#include "corelib/foundation/platform/user_messages.h"

namespace qalt {

// The core library's on-screen lines and dialogs inside the engine: a line goes to the on-screen
// board (one line per prefix, coloured by its level), a dialog to the engine's message dialog,
// whose answer comes back. Any thread.
class EngineUserMessages : public platform::UserMessages {
 public:
  void logMessageText(const std::string& prefix, const std::string& suffix,
                      platform::UserMessageLevel level, float persist_seconds) override;
  platform::DialogAnswer showMessageDialog(platform::DialogType type, const std::string& message,
                                           const std::string& title) override;

  // The process-wide instance, never freed, so core code may post at any time.
  static EngineUserMessages* instance();
};

}  // namespace qalt
