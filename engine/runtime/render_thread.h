#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace engine {

// Render commands run in the order they were queued: on a real render thread, or (inline
// mode, for tests) on the thread that flushes. The game thread flushes once per frame, so the
// commands queued in a frame have run when the frame ends. A command's exception is logged and
// does not stop the queue.
class FRenderCommandQueue {
 public:
  static FRenderCommandQueue& Get();

  // Threaded: starts the render thread (stopping any running one first). Inline: stops it; the
  // queued commands then run at the next flush.
  void SetThreaded(bool threaded);
  bool IsThreaded() const;
  // Safe from any thread.
  void Enqueue(std::string name, std::function<void()> command);
  // Blocks until every command queued before the call has run (runs them itself when inline).
  void Flush();
  // Runs what is queued, then stops the render thread.
  void Stop();
  // True on the render thread, and inside an inline flush.
  bool IsInRenderingThread() const;
  uint64_t NumExecuted() const;

 private:
  struct Command {
    std::string name;
    std::function<void()> body;
    uint64_t sequence;
  };
  void RunCommand(Command& command);
  void ThreadMain();

  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<Command> queue_;
  uint64_t enqueued_ = 0;
  uint64_t executed_ = 0;
  bool threaded_ = false;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id render_thread_id_;
  std::thread::id inline_flusher_;
};

// Queues a render command (the engine's ENQUEUE_RENDER_COMMAND).
inline void EnqueueRenderCommand(std::string name, std::function<void()> command) {
  FRenderCommandQueue::Get().Enqueue(std::move(name), std::move(command));
}
inline void FlushRenderingCommands() {
  FRenderCommandQueue::Get().Flush();
}
inline bool IsInRenderingThread() {
  return FRenderCommandQueue::Get().IsInRenderingThread();
}

}  // namespace engine
