/*
 * Swaps itself in as the core library's logger for the length of a scope and keeps the messages
 * sent meanwhile, so that a test can check what was logged.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "corelib/foundation/logger.h"

namespace qalt {
namespace testing {

// Records every core-library log message while installed; thread-safe. Restores the previous
// logger when it goes.
class CapturingLogger : public common_utils::Utils::Logger {
 public:
  // The old logger is read before this one is installed, so nested captures must be destroyed in
  // reverse order of creation.
  CapturingLogger() : previous_(common_utils::Utils::getSetLogger()) {
    common_utils::Utils::getSetLogger(this);
  }
  ~CapturingLogger() override { common_utils::Utils::getSetLogger(previous_); }

  void log(int level, const std::string& message) override {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.emplace_back(level, message);
  }

  std::vector<std::pair<int, std::string>> messages() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
  }

  int count(const std::string& message) const {
    int n = 0;
    // messages() takes the lock and returns a copy, so this loop must run without holding the
    // non-recursive mutex_.
    for (const auto& entry : messages()) {
      n += entry.second == message ? 1 : 0;
    }
    return n;
  }

 private:
  Logger* previous_;
  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> messages_;
};

}  // namespace testing
}  // namespace qalt
