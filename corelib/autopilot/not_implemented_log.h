#pragma once

#include <mutex>
#include <set>
#include <string>

namespace qalt {

// The "Not Implemented" lines of one vehicle's connector, each logged once as a warning: a
// client that calls such an operation in a loop (or every state read) is told once that the
// vehicle answers it with a default. Any thread.
class NotImplementedLog {
 public:
  // Logs the text at level -1 unless this log has logged it before.
  void log(const std::string& text) const;

 private:
  mutable std::mutex mutex_;
  mutable std::set<std::string> logged_;
};

}  // namespace qalt
