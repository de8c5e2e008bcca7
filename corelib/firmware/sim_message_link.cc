#include "corelib/firmware/sim_message_link.h"

namespace simple_flight {

void SimMessageLink::reset() {
  MessageSink::reset();
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
}

void SimMessageLink::log(const std::string& message, int32_t /*severity*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(message);
}

void SimMessageLink::drainMessages(std::vector<std::string>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out.insert(out.end(), messages_.begin(), messages_.end());
  messages_.clear();
}

bool SimMessageLink::hasMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !messages_.empty();
}

}  // namespace simple_flight
