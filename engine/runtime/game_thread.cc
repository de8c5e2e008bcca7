/*
 * Carries work from any thread to the game thread and hands the outcome back. DispatchToGameThread
 * calls the body directly when no hand-over is needed; otherwise it posts a task, which RunPending
 * later executes and Complete marks done, waking whoever waits. The queue's mutex guards the
 * pending list and the shutdown flag, each task's own mutex guards its result, and the two are not
 * held together.
 */
#include "engine/runtime/game_thread.h"

#include <atomic>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/core/engine_log.h"

namespace engine {
namespace {

std::mutex g_thread_mutex;
std::thread::id g_game_thread;
std::atomic<bool> g_has_game_thread{false};

std::exception_ptr ShutdownError() {
  return std::make_exception_ptr(
      std::runtime_error("engine shut down before the game-thread task ran"));
}

}  // namespace

void FGameThreadTask::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate also covers a task that finished before the wait began, whose notification has
  // already gone by.
  done_cv_.wait(lock, [this] {
    return done_;
  });
  if (error_)
    std::rethrow_exception(error_);
}

bool FGameThreadTask::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!done_cv_.wait_for(lock, timeout, [this] {
        return done_;
      }))
    return false;
  if (error_)
    std::rethrow_exception(error_);
  return true;
}

bool FGameThreadTask::IsComplete() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

FGameThreadTaskQueue& FGameThreadTaskQueue::Get() {
  // Never deleted, so a thread that posts while the process is exiting still finds a live queue.
  static FGameThreadTaskQueue* queue = new FGameThreadTaskQueue();
  return *queue;
}

void FGameThreadTaskQueue::Complete(FGameThreadTask& task, std::exception_ptr error) {
  {
    std::lock_guard<std::mutex> lock(task.mutex_);
    task.done_ = true;
    task.error_ = std::move(error);
    task.body_ = nullptr;
  }
  task.done_cv_.notify_all();
}

std::shared_ptr<FGameThreadTask> FGameThreadTaskQueue::Post(std::function<void()> body) {
  auto task = std::make_shared<FGameThreadTask>();
  task->body_ = std::move(body);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shut_down_) {
      pending_.push_back(task);
      return task;
    }
  }
  // Reached only after shutdown. The caller still gets a task, already finished, whose Wait throws
  // at once.
  Complete(*task, ShutdownError());
  return task;
}

size_t FGameThreadTaskQueue::RunPending() {
  std::deque<std::shared_ptr<FGameThreadTask>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping the list out lets bodies run without the lock, so they may post. With three tasks
    // queued and the first posting a fourth, this call returns 3 and the fourth stays pending.
    batch.swap(pending_);
  }
  for (const auto& task : batch) {
    std::exception_ptr error;
    try {
      task->body_();
    } catch (const std::exception& e) {
      EngineLog(LogEngine, ELogVerbosity::Warning,
                std::string("game-thread task threw: ") + e.what());
      error = std::current_exception();
    } catch (...) {
      EngineLog(LogEngine, ELogVerbosity::Warning, "game-thread task threw a non-standard error");
      error = std::current_exception();
    }
    run_.fetch_add(1);
    Complete(*task, error);
  }
  return batch.size();
}

void FGameThreadTaskQueue::Shutdown() {
  std::deque<std::shared_ptr<FGameThreadTask>> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
    // Taken under the same lock that sets the flag, so no Post can slip in a task that nobody
    // would complete.
    doomed.swap(pending_);
  }
  for (const auto& task : doomed) Complete(*task, ShutdownError());
}

void FGameThreadTaskQueue::Restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  shut_down_ = false;
}

bool FGameThreadTaskQueue::IsShutDown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shut_down_;
}

size_t FGameThreadTaskQueue::NumPending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

void SetGameThread() {
  std::lock_guard<std::mutex> lock(g_thread_mutex);
  g_game_thread = std::this_thread::get_id();
  g_has_game_thread = true;
}

void ClearGameThread() {
  std::lock_guard<std::mutex> lock(g_thread_mutex);
  g_has_game_thread = false;
}

bool IsInGameThread() {
  if (!g_has_game_thread)
    return true;
  std::lock_guard<std::mutex> lock(g_thread_mutex);
  // Checked again because ClearGameThread may have run between the first look and the lock.
  return !g_has_game_thread || g_game_thread == std::this_thread::get_id();
}

void DispatchToGameThread(std::function<void()> body, bool wait) {
  if (IsInGameThread()) {
    // Posting from here and waiting would block the one thread that can run the task.
    body();
    return;
  }
  std::shared_ptr<FGameThreadTask> task = FGameThreadTaskQueue::Get().Post(std::move(body));
  if (wait)
    task->Wait();
}

}  // namespace engine
