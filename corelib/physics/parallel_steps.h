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
// depend on the number of threads is one no task shares with another. Each thread of a run has a
// share of its own, the same indices run after run, so a vehicle's state stays in the caches of
// the core that stepped it last; a thread done with its share takes what is left of the others'.
// The caller never waits for a thread that has yet to wake (on a busy machine the woken ones may
// come late, or after the run, and find nothing left). While runs follow each other closer than
// a wake-up costs, a worker that has run stays awake for a short while, so the next run finds
// it without one; otherwise it sleeps at once until a run asks for it. Only the threads a run is
// worth are woken, and a run too small to be worth waking any runs on the caller alone. Each
// worker may be kept on a core of its own (`workerCores`), so that the drones it steps meet the
// caches they left, however long it slept; the caller stays where the system puts it. One
// caller at a time; the run itself allocates nothing.
class ParallelSteps {
 public:
  // `threads` in all, the caller's included (at least 1); with `pin_workers`, each worker is kept
  // on the core `workerCores` gives it, where it gives one.
  explicit ParallelSteps(unsigned threads, bool pin_workers = false);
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

  // Whether the stepping threads are kept on cores: unless QALT_STEP_AFFINITY is "0". Read once
  // per process; another value than "0" or "1" is logged as a warning, once.
  static bool configuredAffinity();
  // What `text` (null: not set) asks for; `problem` says why a set value was not used.
  static bool affinityFrom(const char* text, std::string& problem);
  // The core for each worker of `threads` in all (the caller's share first, so the first worker
  // has the second core), given the cores the process may run on and the machine's cores: the
  // allowed cores in order, the first left to the caller and the other threads. Empty, and no
  // thread kept anywhere, when the process was given fewer cores than the machine has (the
  // system or whoever started it chose where it runs) or the threads outnumber its cores.
  static std::vector<int> workerCores(const std::vector<int>& allowed, unsigned machine_cores,
                                      unsigned threads);
  // The cores this process may run on now, in order.
  static std::vector<int> allowedCores();

  // The most indices one run may have.
  static constexpr size_t kMaxCount = (size_t{1} << 20) - 1;

 private:
  using IndexTask = void (*)(void* context, size_t index);

  // A share of the run under way: its generation, end and next index in one word, so a thread
  // claims an index of exactly the run it read.
  struct alignas(64) Share {
    std::atomic<uint64_t> cursor{0};
  };

  struct alignas(64) Worker {
    std::thread thread;
    // Counts the wake-ups asked for; the worker sleeps on it (a futex word).
    std::atomic<uint32_t> wakes{0};
    // Whether it sleeps, or is about to: only then does a wake-up need the kernel.
    std::atomic<bool> sleeping{false};
  };

  void runIndices(size_t count, size_t min_per_thread, IndexTask task, void* context);
  void workerLoop(Worker& worker, size_t share, int core);
  // Runs indices of the run under way, from `share` first and then from the others, until none
  // is left to claim.
  void help(size_t share);
  // Wakes the threads of the run under way that `thread` (0: the caller) is the one to wake: a
  // wake-up costs the waker several microseconds, so they are woken as a tree, each woken
  // thread waking two more, while the caller starts on its share.
  void wakeChildren(size_t thread, size_t wanted);
  // Waits until every index of the run under way has run.
  void waitUntilDone(size_t count);

  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<Share[]> shares_;
  std::atomic<bool> stop_{false};

  // The run under way. The task, its context and its count are written before the run's shares
  // are published, and stay until every index of it has run.
  IndexTask task_ = nullptr;
  void* context_ = nullptr;
  size_t count_ = 0;
  uint64_t generation_ = 0;
  // The threads the run under way is worth.
  std::atomic<size_t> wanted_{0};

  // Indices of the run under way that have run.
  alignas(64) std::atomic<size_t> done_{0};
  // Whether the caller sleeps for the last of them; the thread that ends the run then wakes it.
  std::atomic<bool> caller_sleeping_{false};
  std::mutex done_mutex_;
  std::condition_variable all_done_;
};

}  // namespace qalt
