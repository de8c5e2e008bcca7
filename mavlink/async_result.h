#ifndef MAVLINK_ASYNC_RESULT_H_
#define MAVLINK_ASYNC_RESULT_H_

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "mavlink/semaphore.h"

namespace dadizuradu {

// The shared state behind an AsyncResult. Completing it (an answer or a cancel) hands the
// cancel handler out exactly once, so the subscription it ends is removed once even when the
// publisher's answer and a caller's time-out race.
template <typename T>
class AsyncResultState {
 public:
  explicit AsyncResultState(std::function<void(int)> cancelHandler)
      : cancelHandler_(std::move(cancelHandler)) {}
  // A result abandoned without an answer still ends its subscription.
  ~AsyncResultState() { complete(); }
  AsyncResultState(const AsyncResultState&) = delete;
  AsyncResultState& operator=(const AsyncResultState&) = delete;

  void setSubscriptionId(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    subscriptionId_ = id;
  }

  // The value is stored before the post, and read only after a wait took it.
  void setResult(const T& value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      result_ = value;
    }
    semaphore_.post();
    complete();
  }

  void complete() {
    std::function<void(int)> handler;
    int id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler = std::move(cancelHandler_);
      cancelHandler_ = nullptr;
      completed_ = true;
      id = subscriptionId_;
    }
    // Called without the lock: it takes the connection's subscriber lock, and the publisher
    // may be inside this result's own answering handler.
    if (handler) {
      handler(id);
    }
  }

  bool isCompleted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completed_;
  }

  // Takes the answer if it comes within `milliseconds`; a negative time waits without limit.
  bool take(int milliseconds, T* result) {
    if (!semaphore_.waitTimed(milliseconds)) {
      return false;
    }
    if (result != nullptr) {
      std::lock_guard<std::mutex> lock(mutex_);
      *result = result_;
    }
    return true;
  }

 private:
  Semaphore semaphore_;
  std::mutex mutex_;
  T result_{};
  std::function<void(int)> cancelHandler_;
  int subscriptionId_ = 0;
  bool completed_ = false;
};

// An answer that a message handler delivers later. Copies share one state; the handler that
// answers holds a copy, so an open result lives while it is subscribed. setResult runs on the
// connection's publisher thread; wait, waitOpen and cancel on callers' threads (never the
// publisher thread, which would stop the very answer they wait for).
template <typename T>
class AsyncResult {
 public:
  // `cancelHandler` receives the subscription id once, when the result completes or is
  // cancelled; it may be empty.
  explicit AsyncResult(std::function<void(int)> cancelHandler)
      : state_(std::make_shared<AsyncResultState<T>>(std::move(cancelHandler))) {}

  void setSubscriptionId(int id) { state_->setSubscriptionId(id); }
  // Stores the answer, wakes one wait, and ends the subscription. A second answer overwrites
  // the first and wakes another wait.
  void setResult(const T& value) { state_->setResult(value); }
  // Ends the subscription without an answer.
  void cancel() { state_->complete(); }
  bool isCompleted() { return state_->isCompleted(); }

  // True with the answer copied to `result` (when not null) if it comes within
  // `milliseconds`; otherwise cancels and returns false. A successful wait takes the one
  // answer, so a second wait times out.
  bool wait(int milliseconds, T* result) {
    std::shared_ptr<AsyncResultState<T>> hold = state_;
    if (hold->take(milliseconds, result)) {
      return true;
    }
    hold->complete();
    return false;
  }

  // Like wait, but a time-out leaves the result open and subscribed, for callers that wait in
  // slices between checks of their own. They cancel it once they give up.
  bool waitOpen(int milliseconds, T* result) {
    std::shared_ptr<AsyncResultState<T>> hold = state_;
    return hold->take(milliseconds, result);
  }

 private:
  std::shared_ptr<AsyncResultState<T>> state_;
};

}  // namespace dadizuradu

#endif  // MAVLINK_ASYNC_RESULT_H_
