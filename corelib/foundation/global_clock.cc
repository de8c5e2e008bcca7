#include "corelib/foundation/global_clock.h"

#include <mutex>
#include <utility>

#include "corelib/foundation/scalable_clock.h"

namespace qalt {

ClockBase* getGlobalClock(std::shared_ptr<ClockBase> replacement) {
  static std::mutex mutex;
  static std::shared_ptr<ClockBase> clock;
  std::lock_guard<std::mutex> lock(mutex);
  if (replacement != nullptr) {
    clock = std::move(replacement);
  }
  if (clock == nullptr) {
    clock = std::make_shared<ScalableClock>(1, 0);
  }
  return clock.get();
}

}  // namespace qalt
