#include "corelib/firmware/sim_message_link.h"

namespace simple_flight {

void SimMessageLink::reset() {
  MessageSink::reset();
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
  count_.store(0, std::memory_order_relaxed);
}

void SimMessageLink::log(const std::string& message, int32_t /*severity*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(message);
  count_.store(messages_.size(), std::memory_order_release);
}

void SimMessageLink::drainMessages(std::vector<std::string>& out) {
  // Every vehicle is drained every frame, nearly always with nothing to take: that look takes
  // no lock. A line logged after it is taken by the next drain, as it would be after a drain.
  if (count_.load(std::memory_order_acquire) == 0)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  out.insert(out.end(), messages_.begin(), messages_.end());
  messages_.clear();
  count_.store(0, std::memory_order_relaxed);
}

bool SimMessageLink::hasMessages() const {
  return count_.load(std::memory_order_acquire) != 0;
}

}  // namespace simple_flight
