#pragma once

#include <string>
#include <vector>

namespace engine {

namespace EAppMsgType {
enum Type { Ok, YesNo, OkCancel, YesNoCancel };
}
namespace EAppReturnType {
enum Type { No, Yes, YesAll, NoAll, Cancel, Ok, Retry, Continue };
}

// Modal dialogs: each opening writes its title and text to the engine log (an OK dialog, which
// here always tells of a problem, as a warning; a question as an ordinary line, with the answer
// taken) and returns the answer configured for its type at once (Ok for OK dialogs, No for the
// Yes/No kinds, Ok for OK/Cancel unless configured), with a window as without one. While a
// window shows them, each dialog also waits there as a box for the person to dismiss, oldest
// first. Safe from any thread.
class FMessageDialog {
 public:
  struct Shown {
    EAppMsgType::Type type;
    std::string message;
    std::string title;
    EAppReturnType::Type answer;
  };

  static EAppReturnType::Type Open(EAppMsgType::Type type, const std::string& message,
                                   const std::string& title);
  static void SetAnswer(EAppMsgType::Type type, EAppReturnType::Type answer);
  // Every dialog opened since the last ClearHistory, oldest first.
  static std::vector<Shown> History();
  static void ClearHistory();
  // Answers back to their defaults, history and boxes cleared.
  static void Reset();

  // Whether dialogs are kept as boxes for a window to show; turning it off drops those kept.
  static void SetShownOnScreen(bool shown);
  // The oldest box not yet dismissed; false when there is none.
  static bool FirstOnScreenBox(Shown& box);
  static void DismissOnScreenBox();
};

}  // namespace engine
