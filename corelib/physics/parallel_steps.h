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

// How many threads a run with a time budget takes: enough that its work, shared out evenly, fits
// in the budget. It takes more at once when a run needs them, and fewer only once `kSteadyRuns`
// runs in a row have each needed fewer (then as many as the most of those needed), so that while
// the work stays about the same each thread keeps the same share from run to run, and the caches
// it left.
class RunSizing {
 public:
  static constexpr unsigned kSteadyRuns = 64;

  // The threads for a run of `work_ns` on one thread (0: not known yet, which takes `most`) that
  // may take `budget_ns` (0: no limit, which takes `most`), at most `most`.
  size_t threadsFor(double work_ns, uint64_t budget_ns, size_t most);

 private:
  size_t threads_ = 0;
  // Of the runs in a row that needed fewer than `threads_`: how many, and the most they needed.
  unsigned fewer_runs_ = 0;
  size_t fewer_most_ = 0;
};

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
// worth are woken (and with a time budget, only those it needs), and a run too small to be worth
// waking any runs on the caller alone. Each worker may be kept on a core of its own
// (`workerCores`), so that the drones it steps meet the caches they left, however long it slept;
// the caller stays where the system puts it. One caller at a time; the run itself allocates
// nothing.
class ParallelSteps {
 public:
  // `threads` in all, the caller's included (at least 1); with `pin_workers`, each worker is kept
  // on the core `workerCores` gives it, where it gives one.
  explicit ParallelSteps(unsigned threads, bool pin_workers = false);
  ~ParallelSteps();
  ParallelSteps(const ParallelSteps&) = delete;
  ParallelSteps& operator=(const ParallelSteps&) = delete;

  // Calls `task(i)` for every i in [0, count), giving each thread at least `min_per_thread`
  // indices, so that a small run wakes few threads or none. With `budget_ns` (0: none), the run
  // takes only the threads it needs to end within that much wall time, judged from the caller's
  // processor time per index in the runs before (see RunSizing): a run with time to spare wakes
  // fewer threads, each with a larger share. `task` must not throw.
  template <typename Task>
  void run(size_t count, size_t min_per_thread, Task& task, uint64_t budget_ns = 0) {
    runIndices(
        count, min_per_thread, budget_ns,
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

  void runIndices(size_t count, size_t min_per_thread, uint64_t budget_ns, IndexTask task,
                  void* context);
  void workerLoop(Worker& worker, size_t share, int core);
  // Runs indices of the run under way, from `share` first and then from the others, until none
  // is left to claim; returns how many it ran.
  size_t help(size_t share);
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
  // The caller's processor nanoseconds per index it ran in the last budgeted runs, averaged;
  // sizes the runs with a budget.
  double ns_per_index_ = 0;
  RunSizing sizing_;

  // Indices of the run under way that have run.
  alignas(64) std::atomic<size_t> done_{0};
  // Whether the caller sleeps for the last of them; the thread that ends the run then wakes it.
  std::atomic<bool> caller_sleeping_{false};
  std::mutex done_mutex_;
  std::condition_variable all_done_;
};

}  // namespace qalt
