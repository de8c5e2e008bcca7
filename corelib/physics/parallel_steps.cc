#include "corelib/physics/parallel_steps.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace qalt {

namespace {
// A finished worker or caller checks this many times for the others before it sleeps: a step's
// shares end close together, and a sleep costs more than the short wait.
constexpr int kSpinsBeforeSleep = 200;
}  // namespace

ParallelSteps::ParallelSteps(unsigned threads) {
  const unsigned total = std::max(1u, threads);
  workers_.reserve(total - 1);
  for (unsigned i = 1; i < total; ++i) {
    workers_.push_back(std::make_unique<Worker>());
  }
  for (auto& worker : workers_) {
    Worker* self = worker.get();
    worker->thread = std::thread([this, self] {
      workerLoop(*self);
    });
  }
}

ParallelSteps::~ParallelSteps() {
  for (auto& worker : workers_) {
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      worker->stop = true;
    }
    worker->wake.notify_one();
  }
  for (auto& worker : workers_) {
    worker->thread.join();
  }
}

unsigned ParallelSteps::configuredThreads() {
  if (const char* text = std::getenv("QALT_STEP_THREADS")) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno == 0 && end != text && *end == '\0' && value >= 1 && value <= 4096) {
      return static_cast<unsigned>(value);
    }
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void ParallelSteps::runIndices(size_t count, size_t min_per_thread, IndexTask task, void* context) {
  if (count == 0) {
    return;
  }
  const size_t per_thread = std::max<size_t>(min_per_thread, 1);
  const size_t wanted = std::min<size_t>(threads(), count / per_thread);
  if (wanted <= 1) {
    for (size_t i = 0; i < count; ++i) {
      task(context, i);
    }
    return;
  }
  task_ = task;
  context_ = context;
  count_ = count;
  // Several chunks per thread, so a thread slowed by the machine leaves its share to the others.
  chunk_ = std::max<size_t>(1, count / (wanted * 4));
  next_.store(0, std::memory_order_relaxed);
  const int helpers = static_cast<int>(wanted) - 1;
  busy_.store(helpers, std::memory_order_relaxed);
  ++run_;
  for (int i = 0; i < helpers; ++i) {
    Worker& worker = *workers_[i];
    {
      std::lock_guard<std::mutex> lock(worker.mutex);
      worker.run = run_;
    }
    worker.wake.notify_one();
  }
  takeChunks();
  for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
    if (busy_.load(std::memory_order_acquire) == 0) {
      return;
    }
    std::this_thread::yield();
  }
  std::unique_lock<std::mutex> lock(done_mutex_);
  done_.wait(lock, [this] {
    return busy_.load(std::memory_order_acquire) == 0;
  });
}

void ParallelSteps::takeChunks() {
  for (;;) {
    const size_t begin = next_.fetch_add(chunk_, std::memory_order_relaxed);
    if (begin >= count_) {
      return;
    }
    const size_t end = std::min(count_, begin + chunk_);
    for (size_t i = begin; i < end; ++i) {
      task_(context_, i);
    }
  }
}

void ParallelSteps::finishShare() {
  if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // The caller may be asleep already; its lock orders this notice after its check.
    { std::lock_guard<std::mutex> lock(done_mutex_); }
    done_.notify_one();
  }
}

void ParallelSteps::workerLoop(Worker& worker) {
  uint64_t done_run = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(worker.mutex);
      worker.wake.wait(lock, [&] {
        return worker.stop || worker.run != done_run;
      });
      if (worker.stop) {
        return;
      }
      done_run = worker.run;
    }
    takeChunks();
    finishShare();
  }
}

}  // namespace qalt
