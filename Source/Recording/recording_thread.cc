#include "Source/Recording/recording_thread.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "Source/Recording/recording_session.h"
#include "Source/log_messages.h"
#include "corelib/api/capture_cancel.h"

namespace qalt {
namespace {

// Between passes: how long the thread sleeps before it reads the clock again.
constexpr double kPassCheckPeriodSec = 0.001;
// While no recording runs: only a hand-over or the end wakes the thread; this bounds one sleep.
constexpr double kIdleWaitSec = 3600;

}  // namespace

RecordingThread::RecordingThread() {
  thread_ = std::thread([this] {
    run();
  });
  // Linux keeps 15 characters of a thread name.
  pthread_setname_np(thread_.native_handle(), "FRecordingThrea");
}

RecordingThread::~RecordingThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  stop();
  thread_.join();
}

void RecordingThread::handOver(std::unique_ptr<RecordingSession> session) {
  std::unique_ptr<RecordingSession> replaced;
  std::shared_ptr<CaptureCancel> cancel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancel = stopRunningLocked();
    // One handed over before and not begun yet would be stopped the moment it began, before
    // its first pass: it gives way to this one.
    replaced = std::move(next_);
    next_ = std::move(session);
    next_stopped_ = false;
  }
  if (cancel) {
    cancel->cancel();
  }
  wake_.signal();
}

void RecordingThread::stop() {
  std::shared_ptr<CaptureCancel> cancel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancel = stopRunningLocked();
    // Begun all the same, so that every recording started and not replaced leaves its folder.
    next_stopped_ = true;
  }
  if (cancel) {
    cancel->cancel();
  }
  wake_.signal();
}

std::shared_ptr<CaptureCancel> RecordingThread::stopRunningLocked() {
  if (!running_) {
    return nullptr;
  }
  stop_running_ = true;
  return cancel_;
}

bool RecordingThread::isRecording() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return (next_ != nullptr && !next_stopped_) || (running_ && !stop_running_);
}

bool RecordingThread::idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !running_ && next_ == nullptr;
}

bool RecordingThread::stopRequested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_running_;
}

bool RecordingThread::waitFinished(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A signal may be left from a recording that finished earlier: the state decides.
  while (!idle()) {
    const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    // Whole milliseconds, at least one: a shorter wait would not sleep at all.
    finished_.waitForSignal(std::max(left.count(), 0.001), 1);
  }
  return true;
}

void RecordingThread::run() {
  while (true) {
    std::unique_ptr<RecordingSession> session;
    std::shared_ptr<CaptureCancel> cancel;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (quit_) {
        return;
      }
      if (next_) {
        session = std::move(next_);
        cancel = std::make_shared<CaptureCancel>();
        cancel_ = cancel;
        running_ = true;
        stop_running_ = next_stopped_;
      }
    }
    if (!session) {
      wake_.waitForSignal(kIdleWaitSec, 1);
      continue;
    }
    record(*session, *cancel);
    session.reset();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
      cancel_.reset();
    }
    finished_.signal();
  }
}

void RecordingThread::record(RecordingSession& session, CaptureCancel& cancel) {
  session.start();
  logMessageText("Initiated recording thread", "", LogDebugLevel::Success);
  while (!stopRequested()) {
    try {
      session.recordIfDue(cancel);
    } catch (const std::exception& e) {
      // A vehicle that fails to report loses its line of this pass; recording goes on.
      logMessageText("Recording Error", e.what(), LogDebugLevel::Failure);
    }
    wake_.waitForSignal(kPassCheckPeriodSec, 1);
  }
  session.finish();
}

}  // namespace qalt
