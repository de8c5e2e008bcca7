#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qalt {

// Runs one task over a range of indices on a fixed set of threads, the calling thread among them,
// and returns once every index has run. The tasks of one run must be independent of each other:
// which thread runs an index, and in what order, is left to chance, so a result that must not
// depend on the number of threads is one no task shares with another. The caller takes chunks
// with the others and never waits for a thread that has yet to wake (on a busy machine the
// woken ones may come late, or after the run, and find nothing left); workers sleep between
// runs, and a run too small to be worth waking them runs on the caller alone. One caller at a
// time; the run itself allocates nothing.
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

  // The stepping threads a world uses: QALT_STEP_THREADS when it holds a whole number from 1 to
  // 4096, otherwise the machine's cores. Read once per process; a value it cannot use is logged
  // as a warning, once.
  static unsigned configuredThreads();
  // The threads `text` (null: not set) asks for, or `cores`; `problem` says why a set value was
  // not used (empty when it was, or when none was set).
  static unsigned threadsFrom(const char* text, unsigned cores, std::string& problem);

  // The most indices one run may have.
  static constexpr size_t kMaxCount = (size_t{1} << 20) - 1;

 private:
  using IndexTask = void (*)(void* context, size_t index);

  struct Worker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    // Under mutex: wake-ups asked for, and whether it must end.
    uint64_t wakes = 0;
    bool stop = false;
  };

  void runIndices(size_t count, size_t min_per_thread, IndexTask task, void* context);
  void workerLoop(Worker& worker);
  // Takes chunks of the run under way until none is left.
  void help();

  std::vector<std::unique_ptr<Worker>> workers_;

  // The run under way: its generation, count and next free index in one word, so a thread
  // claims a chunk of exactly the run it read. The task and its context are written before the
  // run is published there, and stay until every index of it has run.
  std::atomic<uint64_t> ticket_{0};
  IndexTask task_ = nullptr;
  void* context_ = nullptr;
  uint64_t generation_ = 0;

  // Indices of the run under way that have run.
  std::atomic<size_t> done_{0};
  std::mutex done_mutex_;
  std::condition_variable all_done_;
};

}  // namespace qalt
