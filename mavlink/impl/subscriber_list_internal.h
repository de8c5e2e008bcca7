#ifndef MAVLINK_IMPL_SUBSCRIBER_LIST_INTERNAL_H_
#define MAVLINK_IMPL_SUBSCRIBER_LIST_INTERNAL_H_

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace dadizuradu_impl {

// A connection's message handlers. Any thread may subscribe and unsubscribe; the publisher
// calls handlers from a snapshot, so no lock is held while they run and a handler may change
// the subscriptions (the change counts from the next message). Each snapshot is shared, not
// replaced in place: a handler that restarts its connection leaves its publisher walking the
// old snapshot while the new publisher takes a fresh one.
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
    stale_ = true;
    return id;
  }

  // Removes the subscription with `id`; an unknown id changes nothing.
  void remove(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
      if (it->id == id) {
        subscriptions_.erase(it);
        stale_ = true;
        return;
      }
    }
  }

  // The handlers as of now, refreshed when the list changed; the caller keeps them alive.
  std::shared_ptr<const std::vector<Subscription>> snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stale_) {
      snapshot_ = std::make_shared<const std::vector<Subscription>>(subscriptions_);
      stale_ = false;
    }
    return snapshot_;
  }

 private:
  std::mutex mutex_;
  std::vector<Subscription> subscriptions_;
  int next_id_ = 1;
  bool stale_ = false;
  std::shared_ptr<const std::vector<Subscription>> snapshot_ =
      std::make_shared<const std::vector<Subscription>>();
};

}  // namespace dadizuradu_impl

#endif  // MAVLINK_IMPL_SUBSCRIBER_LIST_INTERNAL_H_
