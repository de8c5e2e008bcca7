#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace qalt {

// Lets one thread end another's image capture wait. A capture that waits registers a wake-up
// for the time of its wait; `cancel` sets the flag for good and runs the wake-up, so a wait that
// tests the flag under its own lock cannot miss it. Thread-safe.
class CaptureCancel {
 public:
  void cancel() {
    std::function<void()> wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
      wake = wake_;
    }
    if (wake) {
      wake();
    }
  }

  bool isCancelled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
  }

  // Replaces the wake-up (an empty function removes it). Returns false, registering nothing,
  // when the cancel has already come.
  bool setWake(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_ && wake) {
      return false;
    }
    wake_ = std::move(wake);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> wake_;
};

}  // namespace qalt
