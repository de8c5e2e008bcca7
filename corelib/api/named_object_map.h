#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "corelib/foundation/published_copy.h"

namespace qalt {

// Names to pointers of T (not owned), plus the distinct pointers ever inserted, in order of
// first insertion. Nothing is ever removed: a pointer whose name is later given to another stays
// among the distinct pointers, so iterating them visits every object once, however many names
// it has. Names compare as exact byte strings; the empty name is an ordinary key.
//
// Insertions come from the game thread while RPC workers look up; a reader-writer lock keeps a
// lookup from seeing a half-made insertion. A thread that looks up the same name again, with no
// insertion since, takes its last answer without the lock: every call of a client names its
// vehicle, and readers on many cores would otherwise queue for the lock's line.
template <typename T>
class NamedObjectMap {
 public:
  NamedObjectMap() = default;
  NamedObjectMap(const NamedObjectMap& other) { *this = other; }
  NamedObjectMap& operator=(const NamedObjectMap& other) {
    if (this != &other) {
      std::map<std::string, T*> by_name;
      std::vector<T*> distinct;
      {
        std::shared_lock<std::shared_mutex> lock(other.mutex_);
        by_name = other.by_name_;
        distinct = other.distinct_;
      }
      std::unique_lock<std::shared_mutex> lock(mutex_);
      by_name_ = std::move(by_name);
      distinct_ = std::move(distinct);
      version_.store(nextPublishedVersion(), std::memory_order_release);
    }
    return *this;
  }

  // Sets the name's entry (a null pointer is kept as null) and adds the pointer to the distinct
  // pointers unless it is already there.
  void insert(const std::string& name, T* object) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    by_name_[name] = object;
    version_.store(nextPublishedVersion(), std::memory_order_release);
    for (T* held : distinct_) {
      if (held == object) {
        return;
      }
    }
    distinct_.push_back(object);
  }

  // The pointer filed under the name; null when the name is absent.
  T* findOrNull(const std::string& name) const {
    Recent& recent = recentLookup();
    if (recent.owner == this && recent.version == version_.load(std::memory_order_acquire) &&
        recent.name == name) {
      return recent.object;
    }
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto it = by_name_.find(name);
    T* found = it == by_name_.end() ? nullptr : it->second;
    // A name of a client's own making may be long: each thread would keep its copy for good.
    if (name.size() <= kRecentNameBytes) {
      recent.object = found;
      recent.owner = this;
      recent.version = version_.load(std::memory_order_relaxed);
      recent.name = name;
    }
    return found;
  }

  bool contains(const std::string& name) const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return by_name_.count(name) != 0;
  }

  // A copy of the distinct pointers in first-insertion order (a null pointer included once if
  // one was inserted).
  std::vector<T*> values() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return distinct_;
  }

  // The names in ascending byte order.
  std::vector<std::string> names() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    std::vector<std::string> out;
    out.reserve(by_name_.size());
    for (const auto& entry : by_name_) {
      out.push_back(entry.first);
    }
    return out;
  }

  size_t size() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return by_name_.size();
  }

 private:
  static constexpr std::size_t kRecentNameBytes = 256;
  // This thread's last lookup: of which name in which map at which version, and its answer.
  struct Recent {
    const NamedObjectMap* owner = nullptr;
    uint64_t version = 0;
    std::string name;
    T* object = nullptr;
  };
  static Recent& recentLookup() {
    thread_local Recent recent;
    return recent;
  }

  mutable std::shared_mutex mutex_;
  // Changed under the lock by every insertion; a number no other map or moment has.
  std::atomic<uint64_t> version_{nextPublishedVersion()};
  std::map<std::string, T*> by_name_;
  std::vector<T*> distinct_;
};

}  // namespace qalt
