/*
 * Lets a worker run a step on the game thread and stop waiting if the simulation ends first. run
 * posts a task and sleeps until its Step is done, dropped, or still pending when the waits end.
 * Task, waiter and DropNotice change the step's state only under the shared mutex, so exactly one
 * of them decides whether the body runs.
 */
#include "Source/game_thread_waits.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "Source/game_thread_dispatch.h"
#include "engine/runtime/game_thread.h"

namespace qalt {

namespace {

const char* const kEndedMessage = "the simulation is stopping: the game-thread step was not run";

// Only a Pending step may start; Dropped and Abandoned steps never run their body.
enum class StepState { Pending, Running, Done, Dropped, Abandoned };

}  // namespace

// Held by shared_ptr, so a task that outlives its GameThreadWaits can still lock it.
struct GameThreadWaits::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
};

namespace {

struct Step {
  StepState state = StepState::Pending;
  std::exception_ptr error;
};

// Rides in the posted task: the engine discards a task it will never run (at its own shutdown),
// and the waiter learns of it when this goes with it.
class DropNotice {
 public:
  DropNotice(std::shared_ptr<GameThreadWaits::Shared> shared, std::shared_ptr<Step> step)
      : shared_(std::move(shared)), step_(std::move(step)) {}
  ~DropNotice() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // A step that ran is already Done, so this has no effect then.
    if (step_->state == StepState::Pending) {
      step_->state = StepState::Dropped;
      shared_->changed.notify_all();
    }
  }
  DropNotice(const DropNotice&) = delete;
  DropNotice& operator=(const DropNotice&) = delete;

 private:
  std::shared_ptr<GameThreadWaits::Shared> shared_;
  std::shared_ptr<Step> step_;
};

}  // namespace

GameThreadWaits::GameThreadWaits() : shared_(std::make_shared<Shared>()) {}

GameThreadWaits::~GameThreadWaits() {
  end();
}

void GameThreadWaits::end() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->ended = true;
  // All waiters share one condition variable, so each must wake and check its own step.
  shared_->changed.notify_all();
}

void GameThreadWaits::run(const std::function<void()>& body) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->ended)
      throw std::runtime_error(kEndedMessage);
  }
  // Posting and waiting here would block the very thread that has to run the task.
  if (engine::IsInGameThread()) {
    body();
    return;
  }
  auto step = std::make_shared<Step>();
  auto notice = std::make_shared<DropNotice>(shared_, step);
  const std::function<void()>* body_ptr = &body;
  // The body lives on this caller's stack: the task touches it only while the caller waits.
  dispatchToGameThread(
      [shared = shared_, step, notice, body_ptr] {
        {
          std::lock_guard<std::mutex> lock(shared->mutex);
          // After an end the body's stack frame may be gone, so body_ptr must not be touched.
          if (step->state != StepState::Pending || shared->ended)
            return;
          step->state = StepState::Running;
        }
        std::exception_ptr error;
        try {
          (*body_ptr)();
        } catch (...) {
          error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        step->error = error;
        step->state = StepState::Done;
        shared->changed.notify_all();
      },
      false);
  // Gives up the caller's reference, so that the task alone keeps the notice alive; otherwise a
  // discarded task would go unnoticed. It must precede the lock below, which the notice's
  // destructor takes too.
  notice.reset();
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // A Running step is waited for even after an end, because it is using this stack frame.
  shared_->changed.wait(lock, [&] {
    return step->state == StepState::Done || step->state == StepState::Dropped ||
           (shared_->ended && step->state == StepState::Pending);
  });
  if (step->state == StepState::Done) {
    if (step->error)
      std::rethrow_exception(step->error);
    return;
  }
  // Tells a task that is still queued not to start.
  step->state = StepState::Abandoned;
  throw std::runtime_error(kEndedMessage);
}

}  // namespace qalt
