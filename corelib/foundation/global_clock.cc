#include "corelib/foundation/global_clock.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "corelib/foundation/scalable_clock.h"

namespace qalt {

ClockBase* getGlobalClock(std::shared_ptr<ClockBase> replacement) {
  // Every stepped object of every vehicle reads the clock several times a physics step: a reader
  // takes no lock once a clock exists. The mutex orders the replacements and the first making.
  static std::atomic<ClockBase*> current{nullptr};
  if (replacement == nullptr) {
    if (ClockBase* clock = current.load(std::memory_order_acquire)) {
      return clock;
    }
  }
  static std::mutex mutex;
  static std::shared_ptr<ClockBase> clock;
  std::lock_guard<std::mutex> lock(mutex);
  if (replacement != nullptr) {
    clock = std::move(replacement);
  }
  if (clock == nullptr) {
    clock = std::make_shared<ScalableClock>(1, 0);
  }
  current.store(clock.get(), std::memory_order_release);
  return clock.get();
}

}  // namespace qalt
