#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qalt {

// Runs one task over a range of indices on a fixed set of threads, the calling thread among them,
// and returns once every index has run. The tasks of one run must be independent of each other:
// which thread runs an index, and in what order, is left to chance, so a result that must not
// depend on the number of threads is one no task shares with another. Workers sleep between runs;
// a run too small to be worth waking them runs on the caller alone. One caller at a time; the
// run itself allocates nothing.
class ParallelSteps {
 public:
  // `threads` in all, the caller's included (at least 1).
  explicit ParallelSteps(unsigned threads);
  ~ParallelSteps();
  ParallelSteps(const ParallelSteps&) = delete;
  ParallelSteps& operator=(const ParallelSteps&) = delete;

  // Calls `task(i)` for every i in [0, count), giving each thread at least `min_per_thread`
  // indices, so that a small run wakes few threads or none. `task` must not throw.
  template <typename Task>
  void run(size_t count, size_t min_per_thread, Task& task) {
    runIndices(
        count, min_per_thread,
        [](void* context, size_t index) {
          (*static_cast<Task*>(context))(index);
        },
        &task);
  }

  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // The stepping threads a world uses: QALT_STEP_THREADS when it holds a whole number from 1 up,
  // otherwise the machine's cores.
  static unsigned configuredThreads();

 private:
  using IndexTask = void (*)(void* context, size_t index);

  struct Worker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    // Under mutex: the run this worker was last asked to join, and whether it must end.
    uint64_t run = 0;
    bool stop = false;
  };

  void runIndices(size_t count, size_t min_per_thread, IndexTask task, void* context);
  void workerLoop(Worker& worker);
  // Takes chunks of the current run until none is left.
  void takeChunks();
  void finishShare();

  std::vector<std::unique_ptr<Worker>> workers_;
  uint64_t run_ = 0;  // the caller's

  // The current run, written before its workers are woken (under their mutexes).
  IndexTask task_ = nullptr;
  void* context_ = nullptr;
  size_t count_ = 0;
  size_t chunk_ = 1;
  std::atomic<size_t> next_{0};

  // Workers of the current run that have not finished their share.
  std::atomic<int> busy_{0};
  std::mutex done_mutex_;
  std::condition_variable done_;
};

}  // namespace qalt
