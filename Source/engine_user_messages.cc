/*
 * Passes the core library's messages and dialogs to the engine-side functions, translating levels
 * going in and answers coming out.
 */
#include "Source/engine_user_messages.h"

#include "Source/log_messages.h"

namespace qalt {

namespace {

// The switch has no default, so a compiler can warn when a new level is left out.
LogDebugLevel lineLevel(platform::UserMessageLevel level) {
  switch (level) {
    case platform::UserMessageLevel::kInformational:
      return LogDebugLevel::Informational;
    case platform::UserMessageLevel::kSuccess:
      return LogDebugLevel::Success;
    case platform::UserMessageLevel::kFailure:
      return LogDebugLevel::Failure;
    case platform::UserMessageLevel::kUnimportant:
      return LogDebugLevel::Unimportant;
  }
  // Reached only by a value outside the enumerators, which is then shown as informational.
  return LogDebugLevel::Informational;
}

}  // namespace

void EngineUserMessages::logMessageText(const std::string& prefix, const std::string& suffix,
                                        platform::UserMessageLevel level, float persist_seconds) {
  // The qualifier is needed: inside the class the plain name finds this method, not the free
  // function.
  qalt::logMessageText(prefix, suffix, lineLevel(level), persist_seconds);
}

platform::DialogAnswer EngineUserMessages::showMessageDialog(platform::DialogType type,
                                                             const std::string& message,
                                                             const std::string& title) {
  // Any type other than kOk is asked as a yes/no question.
  if (type == platform::DialogType::kOk) {
    qalt::showMessageDialog(engine::EAppMsgType::Ok, message, title);
    return platform::DialogAnswer::kOk;
  }
  // Every answer except Yes counts as kNo.
  return qalt::showMessageDialog(engine::EAppMsgType::YesNo, message, title) ==
                 engine::EAppReturnType::Yes
             ? platform::DialogAnswer::kYes
             : platform::DialogAnswer::kNo;
}

EngineUserMessages* EngineUserMessages::instance() {
  static EngineUserMessages* messages = new EngineUserMessages();
  return messages;
}

}  // namespace qalt
