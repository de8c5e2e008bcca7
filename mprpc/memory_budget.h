#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "corelib/foundation/rate_limited_log.h"

namespace rpc::internal {

// The bytes all connections of one server hold: receive buffers, the requests received and not
// yet answered (waiting or running), what running calls are expected to make, and replies not
// yet written. Bytes that exist already (a reply made, a request in a buffer) are always
// counted; new ones, the growth of a buffer to read more or a call's start, are taken only while
// the total stays within a limit, and otherwise wait, so the server slows its largest clients
// down instead of growing:
//   - a connection that holds more than `small` bytes may take while the total stays within the
//     cap less an eighth of it, which is kept for small connections;
//   - a connection holding no more than `small` bytes may take up to the cap and one message more,
//     so small clients keep being served while large ones wait;
//   - one large connection at a time may go one message past its limit while it has nothing of
//     its own started or unsent, so a request that is half read when the budget runs out can
//     still be finished and run: without that, every large connection could wait for the others,
//     none with a call that would end and give memory back. It keeps that allowance until it
//     holds no more than `small` bytes again or closes.
// The total so stays within the cap plus one message. Thread-safe.
class memory_budget {
 public:
  memory_budget(std::size_t cap, std::size_t small, std::size_t one_message);

  // Before any take.
  void set_cap(std::size_t cap);
  std::size_t cap() const { return cap_.load(); }

  // Takes `bytes` of input (buffer growth) or of a call's start for `holder`, which holds
  // `held` bytes already; false when they do not fit now. `alone`: the holder has nothing of its
  // own started or unsent, and so may use the allowance past its limit; a start too large for
  // any limit is then taken under it.
  bool try_take_input(const void* holder, std::size_t bytes, std::size_t held, bool alone);
  bool try_take_reply(const void* holder, std::size_t bytes, std::size_t held, bool alone);
  // Calls `resume` once `bytes` more would fit for `holder` (holding `held`, `alone` as above),
  // on the thread that makes the room (at once when they fit already); the first wait of a spell
  // logs why reading waits. `resume` is kept until then: it may hold what waits alive. One wait
  // per holder.
  void wait_for_room(const void* holder, std::size_t bytes, std::size_t held, bool alone,
                     std::function<void()> resume);
  // Drops the wait of `holder`, if any, without calling it.
  void forget(const void* holder);
  // Drops every wait, for a server that stops.
  void forget_all();
  // `holder` now holds `held` bytes: its allowance past the limit ends once it is small again.
  void holder_shrank(const void* holder, std::size_t held);
  // `holder` is gone: its allowance ends.
  void holder_gone(const void* holder);

  // Bytes that exist already.
  void take_input(std::size_t bytes);
  void take_reply(std::size_t bytes);
  void give_back_input(std::size_t bytes);
  void give_back_reply(std::size_t bytes);

  std::size_t held_bytes() const { return held_.load(); }
  std::size_t input_bytes() const { return input_.load(); }
  std::size_t reply_bytes() const { return replies_.load(); }
  std::size_t peak_bytes() const { return peak_.load(); }
  std::size_t waiting() const { return waiter_count_.load(); }

 private:
  struct waiter {
    const void* holder;
    std::size_t bytes;
    std::size_t held;
    bool alone;
    std::function<void()> resume;
  };

  // The total that `holder`, after taking `bytes` on top of `held`, may reach; with `claim` it
  // claims the allowance past the limit when nobody has it.
  std::size_t limit_for(const void* holder, std::size_t bytes, std::size_t held, bool alone,
                        bool claim);
  bool try_take(const void* holder, std::size_t bytes, std::size_t held, bool alone);
  void added(std::size_t total);
  void released();
  void wake_those_that_fit();

  // Every call of every connection changes the three counters and reads the rest: each counter
  // has a cache line of its own, so that the reads (and the other counters) do not wait for the
  // line each change takes from the other cores.
  static constexpr std::size_t kLine = 64;
  std::atomic<std::size_t> cap_;
  const std::size_t small_;
  const std::size_t one_message_;
  std::atomic<std::size_t> peak_{0};
  std::atomic<const void*> allowance_{nullptr};  // the holder that may go past its limit
  // Whether the total went high since memory was last given back to the system.
  std::atomic<bool> trim_due_{false};
  std::atomic<std::size_t> waiter_count_{0};
  alignas(kLine) std::atomic<std::size_t> held_{0};  // everything, the figure the limits apply to
  alignas(kLine) std::atomic<std::size_t> input_{0};
  alignas(kLine) std::atomic<std::size_t> replies_{0};
  alignas(kLine) std::mutex waiters_mutex_;
  std::vector<waiter> waiters_;
  common_utils::RateLimitedLog log_{10.0};
};

}  // namespace rpc::internal
