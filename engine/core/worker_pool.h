#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

// A fixed set of worker threads for data-parallel loops (batched traces, per-pixel rendering).
// Several threads may run loops on one pool at once; each loop is shared among the workers and
// its calling thread, which takes part instead of idling.
class WorkerPool {
 public:
  // `thread_count` counts the calling thread too: 1 runs every loop inline. 0 means one per core.
  explicit WorkerPool(unsigned thread_count = 0);
  // The same, each worker running `thread_start` once before its first chunk (to set its
  // scheduling priority, say). Unless `caller_takes_part`, a loop's calling thread only waits
  // while the workers run the chunks, so they run with the workers' priority, not the caller's.
  WorkerPool(unsigned thread_count, std::function<void()> thread_start,
             bool caller_takes_part = true);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads a loop may use, the caller included.
  unsigned thread_count() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // Calls body(begin, end) over [0, count) in chunks of at most `grain` items (0 counts as 1) and
  // returns when every chunk is done. The first exception a chunk throws is rethrown here, after
  // the other chunks have finished.
  void ParallelFor(std::size_t count, std::size_t grain,
                   const std::function<void(std::size_t, std::size_t)>& body);

  // Runs item(0) ... item(count - 1), each as a chunk of its own, on `pool`, or in order on
  // this thread when there is none.
  static void RunItems(WorkerPool* pool, std::size_t count,
                       const std::function<void(std::size_t)>& item);

  // From now on every chunk not yet begun is skipped, in the loops under way and in later ones,
  // so each ParallelFor returns once its chunks already running end. For an owner that is about
  // to drop what its loops make.
  void CancelLoops() { cancelled_.store(true); }

 private:
  struct Loop;

  void WorkerMain();
  static void RunChunks(Loop& loop);

  const bool caller_takes_part_ = true;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Loop>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace engine
