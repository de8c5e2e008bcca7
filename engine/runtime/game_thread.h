#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace engine {

// The completion of one posted game-thread task. Any thread may wait on it.
class FGameThreadTask {
 public:
  // Blocks until the task ran (rethrowing what it threw) or the engine shut down
  // (std::runtime_error "engine shut down before the game-thread task ran").
  void Wait();
  // False when the time ran out first; otherwise as Wait().
  bool WaitFor(std::chrono::milliseconds timeout);
  bool IsComplete() const;

 private:
  friend class FGameThreadTaskQueue;
  std::function<void()> body_;
  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::exception_ptr error_;
};

// Tasks posted from any thread and run on the game thread in posting order, once per frame.
// After shutdown every pending and later task completes with an error at once.
class FGameThreadTaskQueue {
 public:
  static FGameThreadTaskQueue& Get();

  std::shared_ptr<FGameThreadTask> Post(std::function<void()> body);
  // Runs the tasks posted before the call (tasks they post wait for the next call). A task's
  // exception is kept for its waiter and never escapes. Returns the number run.
  size_t RunPending();
  // Fails every pending task and refuses new ones until Restart().
  void Shutdown();
  void Restart();
  bool IsShutDown() const;
  size_t NumPending() const;
  // Tasks run so far; a task counts before its waiter is woken. Any thread.
  uint64_t NumRun() const { return run_.load(); }

 private:
  static void Complete(FGameThreadTask& task, std::exception_ptr error);

  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<FGameThreadTask>> pending_;
  bool shut_down_ = false;
  std::atomic<uint64_t> run_{0};
};

// Records the calling thread as the game thread.
void SetGameThread();
void ClearGameThread();
// True on the game thread, and on every thread before a game thread was recorded.
bool IsInGameThread();

// Runs `body` on the game thread: at once when called there, else as a posted task; with
// `wait` the caller blocks until it ran and gets its exception (or the shutdown error).
void DispatchToGameThread(std::function<void()> body, bool wait = true);

}  // namespace engine
