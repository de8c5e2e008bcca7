#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "corelib/api/capture_cancel.h"

namespace qalt {

class RecordingSession;

// The thread of one recording ("FRecordingThread"). It first waits for the recording stopped
// before it and reclaims it, so two recordings never write at once; then it opens the log and
// records a pass whenever one is due, waiting 1 ms on its stop between checks, until stopped.
class RecordingThread {
 public:
  // Starts the thread at once; the session is complete before it starts.
  RecordingThread(std::unique_ptr<RecordingSession> session,
                  std::unique_ptr<RecordingThread> previous);
  // Stops the recording and joins its thread.
  ~RecordingThread();
  RecordingThread(const RecordingThread&) = delete;
  RecordingThread& operator=(const RecordingThread&) = delete;

  // Asks the thread to end and cancels the capture it waits for; returns at once.
  void stop();
  // True once the thread has closed its log and ended its work (waits up to `timeout`).
  bool waitFinished(std::chrono::milliseconds timeout);

 private:
  void run();

  std::unique_ptr<RecordingSession> session_;
  std::unique_ptr<RecordingThread> previous_;
  CaptureCancel cancel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_requested_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace qalt
