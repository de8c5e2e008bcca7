#ifndef MAVLINK_IMPL_SUBSCRIBER_LIST_INTERNAL_H_
#define MAVLINK_IMPL_SUBSCRIBER_LIST_INTERNAL_H_

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace dadizuradu_impl {

// A connection's message handlers. Any thread may subscribe and unsubscribe; the publisher
// calls handlers from a snapshot, so no lock is held while they run and a handler may change
// the subscriptions (the change counts from the next message).
template <typename Handler>
class SubscriberList {
 public:
  struct Subscription {
    int id;
    Handler handler;
  };

  // Appends a handler. Ids start at 1 and are never reused within a connection.
  int add(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int id = next_id_++;
    subscriptions_.push_back({id, std::move(handler)});
    stale_.store(true, std::memory_order_release);
    return id;
  }

  // Removes the subscription with `id`; an unknown id changes nothing.
  void remove(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
      if (it->id == id) {
        subscriptions_.erase(it);
        stale_.store(true, std::memory_order_release);
        return;
      }
    }
  }

  // Publisher only: the handlers as of now, refreshed when the list changed.
  const std::vector<Subscription>& snapshot() {
    if (stale_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(mutex_);
      snapshot_ = subscriptions_;
      stale_.store(false, std::memory_order_relaxed);
    }
    return snapshot_;
  }

 private:
  std::mutex mutex_;
  std::vector<Subscription> subscriptions_;
  int next_id_ = 1;
  std::atomic<bool> stale_{false};
  std::vector<Subscription> snapshot_;
};

}  // namespace dadizuradu_impl

#endif  // MAVLINK_IMPL_SUBSCRIBER_LIST_INTERNAL_H_
