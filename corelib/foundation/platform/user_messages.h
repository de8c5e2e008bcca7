#pragma once

#include <string>

// How the core library reaches the person at the screen: short on-screen lines and modal
// dialogs. The engine side installs its own implementation; until then the console one below
// writes both to the core log, and its dialogs never block.
namespace qalt {
namespace platform {

// Severity of an on-screen line; the numbers are those of the engine's line colours.
enum class UserMessageLevel : int {
  kInformational = 0,
  kSuccess = 1,
  kFailure = 2,
  kUnimportant = 3
};

enum class DialogType { kOk, kYesNo };
enum class DialogAnswer { kOk, kYes, kNo };

class UserMessages {
 public:
  virtual ~UserMessages() = default;

  // One on-screen line keyed by its prefix, showing prefix followed by suffix.
  virtual void logMessageText(const std::string& prefix, const std::string& suffix,
                              UserMessageLevel level, float persist_seconds) = 0;

  // A modal dialog; returns the answer given.
  virtual DialogAnswer showMessageDialog(DialogType type, const std::string& message,
                                         const std::string& title) = 0;
};

// Console stand-in: lines go to the core log (failures at warning level); a dialog logs its
// title and text and returns the configured answer at once: OK for OK dialogs, and for yes/no
// dialogs No unless set otherwise.
class ConsoleUserMessages : public UserMessages {
 public:
  void logMessageText(const std::string& prefix, const std::string& suffix, UserMessageLevel level,
                      float persist_seconds) override;
  DialogAnswer showMessageDialog(DialogType type, const std::string& message,
                                 const std::string& title) override;

  void setYesNoAnswer(DialogAnswer answer) { yes_no_answer_ = answer; }

 private:
  DialogAnswer yes_no_answer_ = DialogAnswer::kNo;
};

// The current implementation (the console one until replaced).
UserMessages& getUserMessages();

// Installs messages (not owned; it must outlive its use); null restores the console one. Call at
// start-up, before other threads post messages.
void setUserMessages(UserMessages* messages);

}  // namespace platform
}  // namespace qalt
