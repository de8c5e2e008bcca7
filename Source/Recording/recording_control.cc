/*
 * Runs recordings through one recording thread object, made on the first successful start and kept
 * for later ones. start and toggle meet in startLocked, which filters the vehicles and hands a new
 * session to that thread. The lock guards thread_, and the methods named Locked expect the caller
 * to hold it. kill takes the thread out under the lock and waits for it outside.
 */
#include "Source/Recording/recording_control.h"

#include <algorithm>
#include <utility>

#include "Source/Recording/recording_session.h"
#include "Source/Recording/recording_thread.h"
#include "Source/log_messages.h"
#include "engine/core/engine_log.h"
#include "engine/runtime/game_thread.h"

namespace qalt {
namespace {

constexpr int kKillWaitSteps = 5;
constexpr auto kGameThreadTaskPeriod = std::chrono::milliseconds(1);

// Waits up to `timeout` for the recording to finish. On the game thread it runs the posted
// game-thread tasks meanwhile: the recording's capture may wait for one, which this thread
// would otherwise never run while it waits here.
bool waitFinishedServingGameThread(RecordingThread& recording, std::chrono::milliseconds timeout) {
  if (!engine::IsInGameThread()) {
    return recording.waitFinished(timeout);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The tasks run before each 1 ms wait, and at least once even with a zero timeout.
  do {
    engine::FGameThreadTaskQueue::Get().RunPending();
    if (recording.waitFinished(kGameThreadTaskPeriod)) {
      return true;
    }
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::vector<VehicleSimInterface*> distinctAdapters(
    const std::vector<VehicleSimInterface*>& adapters) {
  std::vector<VehicleSimInterface*> distinct;
  for (VehicleSimInterface* adapter : adapters) {
    // Keeps the order of first appearance, which matters because the first vehicle supplies the
    // log header: A, null, B, A becomes A, B.
    if (adapter != nullptr &&
        std::find(distinct.begin(), distinct.end(), adapter) == distinct.end()) {
      distinct.push_back(adapter);
    }
  }
  return distinct;
}

}  // namespace

RecordingControl::RecordingControl(std::chrono::milliseconds kill_wait_step)
    : kill_wait_step_(kill_wait_step) {}

RecordingControl::~RecordingControl() {
  kill();
}

void RecordingControl::start(const RecordingSettings& settings,
                             const std::vector<VehicleSimInterface*>& adapters,
                             const ClockBase& clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  startLocked(settings, adapters, clock);
}

void RecordingControl::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_) {
    thread_->stop();
  }
}

bool RecordingControl::isRecording() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isRecordingLocked();
}

bool RecordingControl::isRecordingLocked() const {
  return thread_ && thread_->isRecording();
}

bool RecordingControl::toggle(const RecordingSettings& settings,
                              const std::vector<VehicleSimInterface*>& adapters,
                              const ClockBase& clock) {
  // One lock spans the check and the action, so two toggles at once act one after the other
  // instead of both acting on the same state.
  std::lock_guard<std::mutex> lock(mutex_);
  if (isRecordingLocked()) {
    thread_->stop();
  } else {
    startLocked(settings, adapters, clock);
  }
  return isRecordingLocked();
}

void RecordingControl::kill() {
  std::unique_ptr<RecordingThread> thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The wait below happens without the lock: a game-thread task run meanwhile may call start or
    // isRecording, which would deadlock if this thread still held the mutex. With thread_ now
    // null, a second kill, such as the destructor's, returns at once.
    thread = std::move(thread_);
  }
  if (!thread) {
    return;
  }
  thread->stop();
  bool finished = false;
  for (int i = 0; i < kKillWaitSteps && !finished; ++i) {
    finished = waitFinishedServingGameThread(*thread, kill_wait_step_);
  }
  if (!finished) {
    engine::EngineLog(engine::LogTemp, engine::ELogVerbosity::Warning, "killing thread");
    // Joined all the same, still serving the game thread's tasks.
    while (!waitFinishedServingGameThread(*thread, kill_wait_step_)) {
    }
  }
  thread.reset();
}

void RecordingControl::startLocked(const RecordingSettings& settings,
                                   const std::vector<VehicleSimInterface*>& adapters,
                                   const ClockBase& clock) {
  std::vector<VehicleSimInterface*> distinct = distinctAdapters(adapters);
  // Checked before thread_ is touched, so a start without vehicles neither disturbs a running
  // recording nor makes a thread, and RecordingSession::start can rely on a front adapter.
  if (distinct.empty()) {
    logMessageText("Cannot start recording because no vehicle is registered", "",
                   LogDebugLevel::Failure);
    return;
  }
  if (!thread_) {
    thread_ = std::make_unique<RecordingThread>();
  }
  // The running recording stops; the new one begins on the same thread once it has finished.
  thread_->handOver(std::make_unique<RecordingSession>(settings, std::move(distinct), clock));
}

}  // namespace qalt
