#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "corelib/foundation/thread_signal.h"

namespace qalt {

class CaptureCancel;
class RecordingSession;

// The recording thread ("FRecordingThread"). It runs the recordings handed to it one after the
// other: a recording handed over while another one runs begins once that one has stopped and
// closed its log, so two never write at once, and however fast recordings are started and
// stopped there is this one thread. Each recording makes its folder and opens its log, then
// records a pass whenever one is due, waking every millisecond or at once on a stop, until
// stopped; one stopped before it began still makes its folder and log, and one replaced by a
// newer hand-over before it began is dropped. Thread-safe.
class RecordingThread {
 public:
  // Starts the thread, which sleeps until a recording is handed over.
  RecordingThread();
  // Stops the recording and joins the thread.
  ~RecordingThread();
  RecordingThread(const RecordingThread&) = delete;
  RecordingThread& operator=(const RecordingThread&) = delete;

  // Stops the running recording and hands `session` (complete, not started) over to begin once
  // the stopped one has finished. Returns at once.
  void handOver(std::unique_ptr<RecordingSession> session);
  // Stops the running recording, cancelling the capture it waits for, and one handed over that
  // has not begun. Returns at once.
  void stop();
  // True from a hand-over until the next stop.
  bool isRecording() const;
  // True once no recording runs or waits to begin on the thread (waits up to `timeout`).
  bool waitFinished(std::chrono::milliseconds timeout);

 private:
  void run();
  void record(RecordingSession& session, CaptureCancel& cancel);
  bool stopRequested() const;
  bool idle() const;
  // Under `mutex_`: asks the running recording to stop; what this returns cancels its capture,
  // outside the lock.
  std::shared_ptr<CaptureCancel> stopRunningLocked();

  mutable std::mutex mutex_;
  // Handed over, not yet begun; stopped already when `next_stopped_`.
  std::unique_ptr<RecordingSession> next_;
  bool next_stopped_ = false;
  // A recording runs (or finishes) on the thread; `cancel_` ends its capture.
  bool running_ = false;
  bool stop_running_ = false;
  std::shared_ptr<CaptureCancel> cancel_;
  bool quit_ = false;
  // What the thread sleeps on: raised by a hand-over, a stop and the end.
  common_utils::ThreadSignal wake_;
  // Raised by the thread each time a recording has finished.
  common_utils::ThreadSignal finished_;
  std::thread thread_;
};

}  // namespace qalt
