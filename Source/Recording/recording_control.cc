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
  stopLocked();
}

bool RecordingControl::isRecording() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ != nullptr;
}

bool RecordingControl::toggle(const RecordingSettings& settings,
                              const std::vector<VehicleSimInterface*>& adapters,
                              const ClockBase& clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) {
    stopLocked();
  } else {
    startLocked(settings, adapters, clock);
  }
  return running_ != nullptr;
}

void RecordingControl::kill() {
  std::unique_ptr<RecordingThread> last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopLocked();
    last = std::move(finishing_);
  }
  if (!last) {
    return;
  }
  bool finished = false;
  for (int i = 0; i < kKillWaitSteps && !finished; ++i) {
    finished = waitFinishedServingGameThread(*last, kill_wait_step_);
  }
  if (!finished) {
    engine::EngineLog(engine::LogTemp, engine::ELogVerbosity::Log, "killing thread");
    // Joined all the same, still serving the game thread's tasks.
    while (!waitFinishedServingGameThread(*last, kill_wait_step_)) {
    }
  }
  last.reset();
}

void RecordingControl::startLocked(const RecordingSettings& settings,
                                   const std::vector<VehicleSimInterface*>& adapters,
                                   const ClockBase& clock) {
  std::vector<VehicleSimInterface*> distinct = distinctAdapters(adapters);
  if (distinct.empty()) {
    logMessageText("Cannot start recording because no vehicle is registered", "",
                   LogDebugLevel::Failure);
    return;
  }
  stopLocked();
  auto session = std::make_unique<RecordingSession>(settings, std::move(distinct), clock);
  // The new thread reclaims the stopped one before it writes anything.
  running_ = std::make_unique<RecordingThread>(std::move(session), std::move(finishing_));
}

void RecordingControl::stopLocked() {
  if (!running_) {
    return;
  }
  running_->stop();
  finishing_ = std::move(running_);
}

}  // namespace qalt
