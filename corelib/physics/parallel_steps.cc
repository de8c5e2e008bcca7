#include "corelib/physics/parallel_steps.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "corelib/foundation/logger.h"

namespace qalt {

namespace {

// The caller checks this many times for the others' last chunks before it sleeps: a step's
// chunks end close together, and a sleep costs more than the short wait.
constexpr int kSpinsBeforeSleep = 200;

// A ticket: 24 bits of generation, 20 of count, 20 of the next free index.
constexpr int kIndexBits = 20;
constexpr uint64_t kIndexMask = (uint64_t{1} << kIndexBits) - 1;

uint64_t ticket(uint64_t generation, uint64_t count, uint64_t next) {
  return (generation << (2 * kIndexBits)) | (count << kIndexBits) | next;
}
size_t ticketCount(uint64_t ticket) {
  return static_cast<size_t>((ticket >> kIndexBits) & kIndexMask);
}
size_t ticketNext(uint64_t ticket) {
  return static_cast<size_t>(ticket & kIndexMask);
}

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

unsigned ParallelSteps::threadsFrom(const char* text, unsigned cores, std::string& problem) {
  problem.clear();
  if (text == nullptr) {
    return cores;
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno == 0 && end != text && *end == '\0' && value >= 1 && value <= 4096) {
    return static_cast<unsigned>(value);
  }
  problem = std::string("QALT_STEP_THREADS=\"") + text +
            "\" is not a whole number from 1 to 4096; the physics steps on " +
            std::to_string(cores) + " threads, one per core";
  return cores;
}

unsigned ParallelSteps::configuredThreads() {
  static const unsigned threads = [] {
    std::string problem;
    const unsigned chosen = threadsFrom(std::getenv("QALT_STEP_THREADS"),
                                        std::max(1u, std::thread::hardware_concurrency()), problem);
    if (!problem.empty()) {
      common_utils::Utils::logMessage(problem, -1);
    }
    return chosen;
  }();
  return threads;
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
  if (count > kMaxCount) {
    throw std::length_error("ParallelSteps: too many indices in one run");
  }
  task_ = task;
  context_ = context;
  done_.store(0, std::memory_order_relaxed);
  ++generation_;
  ticket_.store(ticket(generation_, count, 0), std::memory_order_release);
  for (size_t i = 0; i + 1 < wanted; ++i) {
    Worker& worker = *workers_[i];
    {
      std::lock_guard<std::mutex> lock(worker.mutex);
      ++worker.wakes;
    }
    worker.wake.notify_one();
  }
  help();
  for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
    if (done_.load(std::memory_order_acquire) == count) {
      return;
    }
    std::this_thread::yield();
  }
  std::unique_lock<std::mutex> lock(done_mutex_);
  all_done_.wait(lock, [this, count] {
    return done_.load(std::memory_order_acquire) == count;
  });
}

void ParallelSteps::help() {
  uint64_t current = ticket_.load(std::memory_order_acquire);
  for (;;) {
    const size_t count = ticketCount(current);
    const size_t begin = ticketNext(current);
    if (begin >= count) {
      return;
    }
    // Several chunks to a thread, so one slowed by the machine leaves its share to the others.
    const size_t chunk = std::max<size_t>(1, count / (4 * threads()));
    const size_t end = std::min(count, begin + chunk);
    if (!ticket_.compare_exchange_weak(current, (current & ~kIndexMask) | end,
                                       std::memory_order_acq_rel, std::memory_order_acquire)) {
      continue;
    }
    // The run cannot end before this chunk has run, so its task is still the one published.
    const IndexTask task = task_;
    void* const context = context_;
    for (size_t i = begin; i < end; ++i) {
      task(context, i);
    }
    if (done_.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == count) {
      // The caller may be asleep already; its lock orders this notice after its check.
      { std::lock_guard<std::mutex> lock(done_mutex_); }
      all_done_.notify_one();
    }
    current = ticket_.load(std::memory_order_acquire);
  }
}

void ParallelSteps::workerLoop(Worker& worker) {
  // Named for whoever profiles the process: its stepping threads' share is theirs and the
  // physics thread's.
  pthread_setname_np(pthread_self(), "QaltStep");
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(worker.mutex);
      worker.wake.wait(lock, [&] {
        return worker.stop || worker.wakes != seen;
      });
      if (worker.stop) {
        return;
      }
      seen = worker.wakes;
    }
    help();
  }
}

}  // namespace qalt
