#include "corelib/foundation/global_clock.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "corelib/foundation/scalable_clock.h"

namespace qalt {

namespace {

// Read on every step of every vehicle, so a read is one atomic load; only a replacement (or the
// first use) takes the lock.
std::atomic<ClockBase*> current_clock{nullptr};

std::mutex& replaceMutex() {
  static std::mutex mutex;
  return mutex;
}

// Every clock ever made current stays alive until exit: a reader on another thread may still
// hold the pointer it read just before a replacement.
std::vector<std::shared_ptr<ClockBase>>& keptClocks() {
  static std::vector<std::shared_ptr<ClockBase>> clocks;
  return clocks;
}

}  // namespace

ClockBase* getGlobalClock(std::shared_ptr<ClockBase> replacement) {
  if (replacement == nullptr) {
    if (ClockBase* clock = current_clock.load(std::memory_order_acquire)) {
      return clock;
    }
  }
  std::lock_guard<std::mutex> lock(replaceMutex());
  if (replacement == nullptr) {
    if (ClockBase* clock = current_clock.load(std::memory_order_acquire)) {
      return clock;
    }
    replacement = std::make_shared<ScalableClock>(1, 0);
  }
  ClockBase* clock = replacement.get();
  keptClocks().push_back(std::move(replacement));
  current_clock.store(clock, std::memory_order_release);
  return clock;
}

}  // namespace qalt
