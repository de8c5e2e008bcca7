#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace common_utils {

// A one-shot, auto-resetting event: one thread waits, any thread signals. The waiter that sees
// the signal consumes it.
class ThreadSignal {
 public:
  void signal();

  // Waits up to `retries` times for `timeout_sec` each (a non-positive timeout does not wait).
  // Returns true and clears the signal when it was or becomes set; false when every wait timed
  // out.
  bool waitForSignal(double timeout_sec, int retries);

 private:
  std::condition_variable cv_;
  std::mutex mutex_;
  std::atomic<bool> signaled_{false};
};

}  // namespace common_utils
