#include "Source/Recording/recording_thread.h"

#include <pthread.h>

#include <exception>
#include <utility>

#include "Source/Recording/recording_session.h"
#include "Source/log_messages.h"

namespace qalt {
namespace {

constexpr auto kStopCheckPeriod = std::chrono::milliseconds(1);

}  // namespace

RecordingThread::RecordingThread(std::unique_ptr<RecordingSession> session,
                                 std::unique_ptr<RecordingThread> previous)
    : session_(std::move(session)), previous_(std::move(previous)) {
  thread_ = std::thread([this] {
    run();
  });
  // Linux keeps 15 characters of a thread name.
  pthread_setname_np(thread_.native_handle(), "FRecordingThrea");
}

RecordingThread::~RecordingThread() {
  stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void RecordingThread::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_requested_ = true;
  }
  changed_.notify_all();
  cancel_.cancel();
}

bool RecordingThread::waitFinished(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] {
    return finished_;
  });
}

void RecordingThread::run() {
  // The previous recording has been stopped; its end (and its log closed) comes first.
  previous_.reset();
  session_->start();
  logMessageText("Initiated recording thread", "", LogDebugLevel::Success);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_requested_) {
    lock.unlock();
    try {
      session_->recordIfDue(cancel_);
    } catch (const std::exception& e) {
      // A vehicle that fails to report loses its line of this pass; recording goes on.
      logMessageText("Recording Error", e.what(), LogDebugLevel::Failure);
    }
    lock.lock();
    changed_.wait_for(lock, kStopCheckPeriod, [this] {
      return stop_requested_;
    });
  }
  lock.unlock();
  session_->finish();
  lock.lock();
  finished_ = true;
  changed_.notify_all();
}

}  // namespace qalt
