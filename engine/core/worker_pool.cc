#include "engine/core/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace engine {

namespace {

// The pool whose worker the thread is, if any.
thread_local const WorkerPool* this_worker_of = nullptr;

}  // namespace

struct WorkerPool::Loop {
  const std::function<void(std::size_t, std::size_t)>* body = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  std::size_t count = 0;
  std::size_t grain = 1;
  std::size_t chunk_count = 0;
  std::atomic<std::size_t> next_chunk{0};
  std::atomic<std::size_t> chunks_left{0};

  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::exception_ptr error;
};

WorkerPool::WorkerPool(unsigned thread_count) : WorkerPool(thread_count, nullptr) {}

WorkerPool::WorkerPool(unsigned thread_count, std::function<void()> thread_start,
                       bool caller_takes_part)
    : caller_takes_part_(caller_takes_part) {
  if (thread_count == 0) {
    thread_count = std::max(1U, std::thread::hardware_concurrency());
  }
  workers_.reserve(thread_count - 1);
  for (unsigned i = 1; i < thread_count; ++i) {
    workers_.emplace_back([this, thread_start] {
      if (thread_start)
        thread_start();
      WorkerMain();
    });
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
}

void WorkerPool::RunItems(WorkerPool* pool, std::size_t count,
                          const std::function<void(std::size_t)>& item) {
  if (pool == nullptr) {
    for (std::size_t i = 0; i < count; ++i) item(i);
    return;
  }
  pool->ParallelFor(count, 1, [&item](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) item(i);
  });
}

void WorkerPool::ParallelFor(std::size_t count, std::size_t grain,
                             const std::function<void(std::size_t, std::size_t)>& body) {
  if (count == 0) {
    return;
  }
  grain = std::max<std::size_t>(grain, 1);
  auto loop = std::make_shared<Loop>();
  loop->body = &body;
  loop->cancelled = &cancelled_;
  loop->count = count;
  loop->grain = grain;
  loop->chunk_count = (count + grain - 1) / grain;
  loop->chunks_left.store(loop->chunk_count);

  // A worker's own loop always has it take part: its fellows may all be waiting likewise.
  const bool caller_runs = caller_takes_part_ || this_worker_of == this;
  // A single chunk or a pool without workers gains nothing from the queue, unless the caller
  // leaves every chunk to the workers.
  const bool queued = !workers_.empty() && (loop->chunk_count > 1 || !caller_runs);
  if (queued) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(loop);
    }
    wake_.notify_all();
  }
  if (!queued || caller_runs) {
    RunChunks(*loop);
  }
  {
    std::unique_lock<std::mutex> lock(loop->mutex);
    loop->done.wait(lock, [&] {
      return loop->finished;
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(queue_.begin(), queue_.end(), loop);
    if (it != queue_.end()) {
      queue_.erase(it);
    }
  }
  if (loop->error) {
    std::rethrow_exception(loop->error);
  }
}

void WorkerPool::RunChunks(Loop& loop) {
  for (;;) {
    const std::size_t chunk = loop.next_chunk.fetch_add(1);
    if (chunk >= loop.chunk_count) {
      return;
    }
    const std::size_t begin = chunk * loop.grain;
    const std::size_t end = std::min(loop.count, begin + loop.grain);
    try {
      // A skipped chunk still counts as done, so the loop ends as it always does.
      if (!loop.cancelled->load(std::memory_order_relaxed)) {
        (*loop.body)(begin, end);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(loop.mutex);
      if (!loop.error) {
        loop.error = std::current_exception();
      }
    }
    // The thread that finishes the last chunk wakes the caller.
    if (loop.chunks_left.fetch_sub(1) == 1) {
      {
        std::lock_guard<std::mutex> lock(loop.mutex);
        loop.finished = true;
      }
      loop.done.notify_all();
    }
  }
}

void WorkerPool::WorkerMain() {
  this_worker_of = this;
  for (;;) {
    std::shared_ptr<Loop> loop;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] {
        return stopping_ || !queue_.empty();
      });
      if (stopping_) {
        return;
      }
      loop = queue_.front();
      // Every chunk is handed out: later loops need not wait behind this one.
      if (loop->next_chunk.load() >= loop->chunk_count) {
        queue_.pop_front();
        continue;
      }
    }
    RunChunks(*loop);
  }
}

}  // namespace engine
