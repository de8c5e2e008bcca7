#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "corelib/firmware/message_sink.h"

namespace simple_flight {

// Keeps the firmware's status lines until the vehicle API drains them. `log` runs on the
// firmware's thread and on command threads, `drainMessages` on command threads: both lock, but a
// drain with nothing kept does not.
class SimMessageLink : public MessageSink {
 public:
  // Empties the list.
  void reset() override;
  void update() override { MessageSink::update(); }
  // Appends the text; the severity is not kept.
  void log(const std::string& message, int32_t severity) override;

  // Appends every kept line, in order, to `out` and empties the list.
  void drainMessages(std::vector<std::string>& out);
  bool hasMessages() const;
  // Asks for the line a drain looks at first.
  void prefetchCount() const { __builtin_prefetch(&count_); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  // How many lines are kept, written under the lock.
  std::atomic<std::size_t> count_{0};
};

}  // namespace simple_flight
