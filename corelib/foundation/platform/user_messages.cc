/*
 * Routes user messages and dialogs to a replaceable sink, falling back to a console one that
 * writes to the core log. The console sink never waits for a person: it answers a dialog at once
 * and logs the question with its answer.
 */
#include "corelib/foundation/platform/user_messages.h"

#include <atomic>

#include "corelib/foundation/logger.h"

namespace qalt {
namespace platform {
namespace {

ConsoleUserMessages& consoleMessages() {
  static ConsoleUserMessages instance;
  return instance;
}

std::atomic<UserMessages*>& currentMessages() {
  static std::atomic<UserMessages*> current{nullptr};
  return current;
}

}  // namespace

void ConsoleUserMessages::logMessageText(const std::string& prefix, const std::string& suffix,
                                         UserMessageLevel level, float /*persist_seconds*/) {
  // Failures go out at -1, which the default logger sends to stderr; other levels go out at 0, to
  // stdout.
  common_utils::Utils::logMessage(prefix + suffix, level == UserMessageLevel::kFailure ? -1 : 0);
}

DialogAnswer ConsoleUserMessages::showMessageDialog(DialogType type, const std::string& message,
                                                    const std::string& title) {
  // Only a yes/no dialog takes the stored answer; other types get kOk.
  DialogAnswer answer = type == DialogType::kYesNo ? yes_no_answer_ : DialogAnswer::kOk;
  const char* answer_text =
      answer == DialogAnswer::kYes ? "Yes" : (answer == DialogAnswer::kNo ? "No" : "OK");
  common_utils::Utils::logMessage("[" + title + "] " + message + " (answered " + answer_text + ")",
                                  0);
  return answer;
}

UserMessages& getUserMessages() {
  UserMessages* current = currentMessages().load();
  return current != nullptr ? *current : consoleMessages();
}

// Only the pointer is kept, so the object must outlive its use here; null brings the console sink
// back.
void setUserMessages(UserMessages* messages) {
  currentMessages().store(messages);
}

}  // namespace platform
}  // namespace qalt
