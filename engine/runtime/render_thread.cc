/*
 * Queues named commands and runs them in order, on a dedicated thread or inside Flush. Each
 * command gets a rising sequence number, and executed_ holds the number of the last one finished,
 * which is what a flush compares against. The mutex guards the queue and counters but is released
 * while a command runs, so commands may queue more.
 */
#include "engine/runtime/render_thread.h"

#include <exception>

#include "engine/core/engine_log.h"

namespace engine {

FRenderCommandQueue& FRenderCommandQueue::Get() {
  static FRenderCommandQueue* queue = new FRenderCommandQueue();
  return *queue;
}

void FRenderCommandQueue::SetThreaded(bool threaded) {
  // A std::thread must be joined before another is assigned over it, or the program terminates.
  Stop();
  if (!threaded)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  threaded_ = true;
  stopping_ = false;
  thread_ = std::thread([this] {
    ThreadMain();
  });
  // Set before the lock is released. ThreadMain needs that lock first, so no command runs before
  // the id is known.
  render_thread_id_ = thread_.get_id();
}

bool FRenderCommandQueue::IsThreaded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threaded_;
}

void FRenderCommandQueue::Enqueue(std::string name, std::function<void()> command) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({std::move(name), std::move(command), ++enqueued_});
  }
  work_cv_.notify_one();
}

void FRenderCommandQueue::RunCommand(Command& command) {
  try {
    command.body();
  } catch (const std::exception& e) {
    EngineLog(LogEngine, ELogVerbosity::Error,
              "render command " + command.name + " threw: " + e.what());
  } catch (...) {
    EngineLog(LogEngine, ELogVerbosity::Error, "render command " + command.name + " threw");
  }
}

void FRenderCommandQueue::ThreadMain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_cv_.wait(lock, [this] {
      return stopping_ || !queue_.empty();
    });
    if (queue_.empty())
      return;  // stopping with nothing left
    Command command = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    RunCommand(command);
    lock.lock();
    // Advanced even when the command threw, otherwise a flush waiting for it would never return.
    executed_ = command.sequence;
    done_cv_.notify_all();
  }
}

void FRenderCommandQueue::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Fixes the goal at the call: with 5 queued and 3 executed it waits for number 5, and a sixth
  // added meanwhile does not prolong it.
  const uint64_t target = enqueued_;
  if (threaded_) {
    // Waiting here would hang, because executed_ cannot advance until the current command returns.
    if (std::this_thread::get_id() == render_thread_id_)
      return;  // a command flushing itself
    done_cv_.wait(lock, [this, target] {
      return executed_ >= target;
    });
    return;
  }
  inline_flusher_ = std::this_thread::get_id();
  while (!queue_.empty() && queue_.front().sequence <= target) {
    Command command = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    RunCommand(command);
    lock.lock();
    executed_ = command.sequence;
  }
  inline_flusher_ = std::thread::id();
  done_cv_.notify_all();
}

void FRenderCommandQueue::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!threaded_)
      return;
    stopping_ = true;
    // Moved out so the join happens without the lock, which ThreadMain needs to drain the queue.
    thread = std::move(thread_);
  }
  work_cv_.notify_all();
  if (thread.joinable())
    thread.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared only after the join, so commands run during the drain still count as being on the
  // render thread.
  threaded_ = false;
  stopping_ = false;
  render_thread_id_ = std::thread::id();
}

bool FRenderCommandQueue::IsInRenderingThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto self = std::this_thread::get_id();
  return (threaded_ && self == render_thread_id_) || self == inline_flusher_;
}

uint64_t FRenderCommandQueue::NumExecuted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return executed_;
}

}  // namespace engine
