#ifndef MAVLINK_IMPL_PUBLISH_QUEUE_INTERNAL_H_
#define MAVLINK_IMPL_PUBLISH_QUEUE_INTERNAL_H_

#include <deque>
#include <mutex>
#include <utility>

#include "mavlink/semaphore.h"

namespace dadizuradu_impl {

// The unbounded first-in first-out queue between a connection's reader thread and its
// publisher thread. The publisher sleeps on a semaphore only after finding the queue empty,
// and that check and its waiting mark share one critical section with the reader's append,
// so a message appended just before the publisher starts waiting still wakes it.
template <typename Message>
class PublishQueue {
 public:
  // Appends a message and wakes the publisher if it waits. Any thread.
  void push(Message message) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(message));
      wake = waiting_;
      waiting_ = false;
    }
    if (wake) {
      semaphore_.post();
    }
  }

  // Takes the oldest message; false when the queue is empty.
  bool pop(Message& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) {
      return false;
    }
    message = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }

  // Publisher only: sleeps until a push or wake() unless messages are already queued.
  void waitForMessages() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!queue_.empty()) {
        return;
      }
      waiting_ = true;
    }
    semaphore_.wait();
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = false;
  }

  // Ends the publisher's wait (or its next one) so that it can see the connection closed.
  void wake() { semaphore_.post(); }

 private:
  std::mutex mutex_;
  std::deque<Message> queue_;
  bool waiting_ = false;
  dadizuradu::Semaphore semaphore_;
};

}  // namespace dadizuradu_impl

#endif  // MAVLINK_IMPL_PUBLISH_QUEUE_INTERNAL_H_
