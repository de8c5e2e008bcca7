#pragma once

#include <mutex>

namespace qalt {

// A record that one thread (the physics thread) rewrites while others read it. Readers get a
// whole copy taken under the record's lock, so they never see a half-written record and hold no
// reference into it.
template <typename Record>
class GuardedRecord {
 public:
  GuardedRecord() = default;
  explicit GuardedRecord(const Record& initial) : record_(initial) {}
  GuardedRecord(const GuardedRecord&) = delete;
  GuardedRecord& operator=(const GuardedRecord&) = delete;

  Record get() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return record_;
  }

  void set(const Record& record) {
    std::lock_guard<std::mutex> guard(mutex_);
    record_ = record;
  }

 private:
  mutable std::mutex mutex_;
  Record record_{};
};

}  // namespace qalt
