#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace engine {

// Identifies one handler of a multicast delegate; 0 is "none".
struct FDelegateHandle {
  uint64_t id = 0;
  bool IsValid() const { return id != 0; }
  void Reset() { id = 0; }
  bool operator==(const FDelegateHandle& o) const { return id == o.id; }
};

// Handlers called in the order they were added. A handler may add or remove handlers while the
// delegate is broadcast; removed ones that have not run yet are skipped, added ones wait for the
// next broadcast. Game thread only.
template <class... Args>
class TMulticastDelegate {
 public:
  using Handler = std::function<void(Args...)>;

  FDelegateHandle Add(Handler handler) {
    FDelegateHandle handle{++last_id_};
    entries_.push_back({handle.id, std::move(handler)});
    return handle;
  }
  bool Remove(FDelegateHandle handle) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->id == handle.id) {
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }
  void Clear() { entries_.clear(); }
  bool IsBound() const { return !entries_.empty(); }
  size_t Num() const { return entries_.size(); }

  void Broadcast(Args... args) {
    std::vector<uint64_t> ids;
    ids.reserve(entries_.size());
    for (const Entry& e : entries_) ids.push_back(e.id);
    for (uint64_t id : ids) {
      // Copy the handler so that it may remove itself while running.
      Handler handler;
      for (const Entry& e : entries_) {
        if (e.id == id)
          handler = e.handler;
      }
      if (handler)
        handler(args...);
    }
  }

 private:
  struct Entry {
    uint64_t id;
    Handler handler;
  };
  std::vector<Entry> entries_;
  uint64_t last_id_ = 0;
};

}  // namespace engine
