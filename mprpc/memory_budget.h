#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "corelib/foundation/rate_limited_log.h"

namespace rpc::internal {

// The bytes all connections of one server hold: received input (receive buffers and requests
// not yet answered) and replies not yet written. Replies and requests already received are
// always taken, since they exist; new input is taken only while the total stays within the cap,
// so past it reading waits (back-pressure) instead of the server growing without bound. A
// connection holding little input may always read, so that a few large holders cannot stall
// every client. Thread-safe.
class memory_budget {
 public:
  memory_budget(std::size_t cap, std::size_t uncapped_input);

  // Takes `bytes` of new input for a connection that holds `held_by_connection` bytes of input
  // already: true while that stays within the uncapped allowance or the total within the cap.
  bool try_take_input(std::size_t bytes, std::size_t held_by_connection);
  // Calls `resume` once `bytes` more fit under the cap, on the thread that makes the room (at
  // once when they fit already); the first wait of a spell logs why reading waits. `resume` is
  // kept until then: it may hold what waits alive. One wait per `waiter_key` at a time.
  void wait_for_room(const void* waiter_key, std::size_t bytes, std::function<void()> resume);
  // Drops the wait of `waiter_key`, if any, without calling it.
  void forget(const void* waiter_key);
  // Drops every wait, for a server that stops.
  void forget_all();

  void take_input(std::size_t bytes);
  void give_back_input(std::size_t bytes);
  void take_reply(std::size_t bytes);
  void give_back_reply(std::size_t bytes);

  std::size_t input_bytes() const { return input_.load(); }
  std::size_t reply_bytes() const { return replies_.load(); }
  std::size_t peak_bytes() const { return peak_.load(); }
  std::size_t waiting() const { return waiter_count_.load(); }

 private:
  struct waiter {
    const void* key;
    std::size_t bytes;
    std::function<void()> resume;
  };

  void added(std::size_t total);
  void released();
  void wake_those_that_fit();

  const std::size_t cap_;
  const std::size_t uncapped_input_;
  std::atomic<std::size_t> held_{0};  // input and replies, the figure the cap applies to
  std::atomic<std::size_t> input_{0};
  std::atomic<std::size_t> replies_{0};
  std::atomic<std::size_t> peak_{0};
  std::atomic<std::size_t> waiter_count_{0};
  std::mutex waiters_mutex_;
  std::vector<waiter> waiters_;
  common_utils::RateLimitedLog log_{10.0};
};

}  // namespace rpc::internal
