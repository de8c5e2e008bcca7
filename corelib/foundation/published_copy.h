#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

namespace qalt {

// Every change of any published value takes a number of its own from here, so that a number
// names one value for good, even after its owner is gone and another lives at its address.
inline uint64_t nextPublishedVersion() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// A record with parts it owns (strings), which writers change now and then and many threads
// copy out often. Writers take the lock; a reader takes it only when the record changed since
// its thread last copied it, and otherwise copies its thread's own copy, so that readers on many
// cores do not queue for one lock's line. For records of plain data, SeqLocked copies without
// any lock. A record whose owned parts are long (a client's string, say) is not kept by the
// threads, which would each hold a copy for good: `owned_bytes` tells its length.
template <typename Record>
class alignas(64) PublishedCopy {
 public:
  using OwnedBytes = std::size_t (*)(const Record&);
  static constexpr std::size_t kKeptBytes = 256;

  PublishedCopy() : PublishedCopy(Record{}) {}
  explicit PublishedCopy(Record initial, OwnedBytes owned_bytes = nullptr)
      : record_(std::move(initial)), owned_bytes_(owned_bytes) {}
  PublishedCopy(const PublishedCopy&) = delete;
  PublishedCopy& operator=(const PublishedCopy&) = delete;

  Record get() const {
    Recent& recent = recentCopy();
    if (recent.owner == this && recent.version == version_.load(std::memory_order_acquire)) {
      return recent.record;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (owned_bytes_ != nullptr && owned_bytes_(record_) > kKeptBytes) {
      recent = Recent();
      return record_;
    }
    recent.record = record_;
    recent.owner = this;
    recent.version = version_.load(std::memory_order_relaxed);
    return recent.record;
  }

  void set(const Record& record) {
    update([&record](Record& held) {
      held = record;
    });
  }

  // Changes the record in place under the lock; `change(Record&)` must not use this copy.
  template <typename Change>
  void update(Change change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(record_);
    version_.store(nextPublishedVersion(), std::memory_order_release);
  }

 private:
  // The last copy this thread took, of which value of which record.
  struct Recent {
    const PublishedCopy* owner = nullptr;
    uint64_t version = 0;
    Record record;
  };
  static Recent& recentCopy() {
    thread_local Recent recent;
    return recent;
  }

  mutable std::mutex mutex_;
  Record record_;
  const OwnedBytes owned_bytes_;
  std::atomic<uint64_t> version_{nextPublishedVersion()};
};

}  // namespace qalt
