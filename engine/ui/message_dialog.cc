/*
 * Answers dialogs without waiting for anyone: the reply comes from a table of configured answers
 * or a default per type. Opening one records it in the history, queues a box if a window is
 * showing them, then writes a log line. A window reads the front box and dismisses it in a
 * separate call; that has no effect on the answer, which was already returned. All of this shares
 * one mutex-guarded state.
 */
#include "engine/ui/message_dialog.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "engine/core/engine_log.h"

namespace engine {
namespace {

// The mutex guards every other field. Types missing from the answer map use their default, and
// boxes are kept apart from the history so that dismissing one leaves the record intact.
struct DialogState {
  std::mutex mutex;
  std::map<EAppMsgType::Type, EAppReturnType::Type> answers;
  std::vector<FMessageDialog::Shown> history;
  bool on_screen = false;
  std::deque<FMessageDialog::Shown> boxes;
};

DialogState& State() {
  // Not deleted, so a dialog opened during static destruction still finds its state.
  static DialogState* state = new DialogState();
  return *state;
}

EAppReturnType::Type DefaultAnswer(EAppMsgType::Type type) {
  switch (type) {
    case EAppMsgType::Ok:
    case EAppMsgType::OkCancel:
      return EAppReturnType::Ok;
    case EAppMsgType::YesNo:
    case EAppMsgType::YesNoCancel:
      return EAppReturnType::No;
  }
  // Reached only by a value outside the enum.
  return EAppReturnType::Ok;
}

std::string AnswerName(EAppReturnType::Type answer) {
  switch (answer) {
    case EAppReturnType::No:
      return "No";
    case EAppReturnType::Yes:
      return "Yes";
    case EAppReturnType::YesAll:
      return "Yes to all";
    case EAppReturnType::NoAll:
      return "No to all";
    case EAppReturnType::Cancel:
      return "Cancel";
    case EAppReturnType::Ok:
      return "OK";
    case EAppReturnType::Retry:
      return "Retry";
    case EAppReturnType::Continue:
      return "Continue";
  }
  return "OK";
}

}  // namespace

EAppReturnType::Type FMessageDialog::Open(EAppMsgType::Type type, const std::string& message,
                                          const std::string& title) {
  DialogState& state = State();
  EAppReturnType::Type answer;
  {
    // The lock covers choosing and recording the answer, so both use the same setting, and is
    // released before logging.
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.answers.find(type);
    answer = it != state.answers.end() ? it->second : DefaultAnswer(type);
    state.history.push_back({type, message, title, answer});
    // Dialogs opened while this is off go to the history alone; turning it on later does not queue
    // them.
    if (state.on_screen)
      state.boxes.push_back(state.history.back());
  }
  // A notice to acknowledge tells of a problem (an error, a settings warning); a question is an
  // ordinary line. Each goes to the console stream of its kind. The answer is taken at once:
  // where there was a choice, the line says which.
  const bool notice = type == EAppMsgType::Ok || type == EAppMsgType::OkCancel;
  // A YesNo dialog titled "Quit" with message "Save?" and no configured answer logs: Message
  // dialog "Quit": Save? (answered No). OkCancel names its answer too, though it is logged as a
  // warning.
  const std::string taken = type == EAppMsgType::Ok ? "" : " (answered " + AnswerName(answer) + ")";
  EngineLog(LogEngine, notice ? ELogVerbosity::Warning : ELogVerbosity::Display,
            "Message dialog \"" + title + "\": " + message + taken);
  return answer;
}

void FMessageDialog::SetAnswer(EAppMsgType::Type type, EAppReturnType::Type answer) {
  DialogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Affects later openings only; recorded entries keep the answer they were given.
  state.answers[type] = answer;
}

std::vector<FMessageDialog::Shown> FMessageDialog::History() {
  DialogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.history;
}

void FMessageDialog::ClearHistory() {
  DialogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Configured answers and waiting boxes stay.
  state.history.clear();
}

// Leaves the on-screen setting as it was, so new dialogs go on queuing boxes if it was on.
void FMessageDialog::Reset() {
  DialogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.history.clear();
  state.answers.clear();
  state.boxes.clear();
}

void FMessageDialog::SetShownOnScreen(bool shown) {
  DialogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.on_screen = shown;
  if (!shown)
    state.boxes.clear();
}

bool FMessageDialog::FirstOnScreenBox(Shown& box) {
  DialogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.boxes.empty())
    return false;
  // Copies the box and leaves it at the front, so repeated calls give the same one until it is
  // dismissed.
  box = state.boxes.front();
  return true;
}

void FMessageDialog::DismissOnScreenBox() {
  DialogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Popping an empty deque is undefined behaviour; the check makes an extra dismissal harmless.
  if (!state.boxes.empty())
    state.boxes.pop_front();
}

}  // namespace engine
