/*
 * Keeps one flag that signal() sets and waitForSignal() takes; repeated signals before a wait
 * merge into one.
 */
#include "corelib/foundation/thread_signal.h"

#include <chrono>

namespace common_utils {

void ThreadSignal::signal() {
  {
    // Without the mutex, the flag could be set between a waiter's check and its sleep, and the
    // notification would be lost.
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = true;
  }
  cv_.notify_one();
}

bool ThreadSignal::waitForSignal(double timeout_sec, int retries) {
  // Ten days: longer waits are cut so the deadline arithmetic cannot overflow.
  constexpr double kMaxWaitMs = 864000000.0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    double wait_ms = timeout_sec * 1000.0;
    // Written as a negation so that NaN enters the branch too and becomes 0.
    if (!(wait_ms <= kMaxWaitMs)) {
      wait_ms = wait_ms > 0 ? kMaxWaitMs : 0;
    }
    const auto wait = std::chrono::milliseconds(static_cast<long long>(wait_ms));
    while (!signaled_ && retries >= 1) {
      if (wait.count() > 0) {
        cv_.wait_for(lock, wait, [this] {
          return signaled_.load();
        });
      }
      --retries;
    }
  }
  // Reads and clears in one step, and also runs when retries is 0.
  return signaled_.exchange(false);
}

}  // namespace common_utils
