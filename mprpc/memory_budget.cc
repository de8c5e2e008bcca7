#include "mprpc/memory_budget.h"

#include <malloc.h>

#include <string>
#include <utility>

#include "corelib/foundation/logger.h"

namespace rpc::internal {
namespace {

// Once the total has been this high, memory freed is given back to the system when it falls
// below kTrimBelow: the allocator otherwise keeps large freed blocks for the process.
constexpr std::size_t kTrimAbove = std::size_t{32} << 20;
constexpr std::size_t kTrimBelow = std::size_t{8} << 20;

std::string mebibytes(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

memory_budget::memory_budget(std::size_t cap, std::size_t small, std::size_t one_message)
    : cap_(cap), small_(small), one_message_(one_message) {}

void memory_budget::set_cap(std::size_t cap) {
  cap_.store(cap);
}

std::size_t memory_budget::limit_for(const void* holder, std::size_t bytes, std::size_t held,
                                     bool alone, bool claim) {
  const std::size_t cap = cap_.load();
  const std::size_t large_limit = cap - cap / 8;
  if (held + bytes <= small_) {
    return cap + one_message_;
  }
  if (!alone) {
    return large_limit;
  }
  const void* owner = allowance_.load();
  if (owner == nullptr && claim) {
    allowance_.compare_exchange_strong(owner, holder);
    owner = allowance_.load();
  }
  return owner == holder ? large_limit + one_message_ : large_limit;
}

bool memory_budget::try_take(const void* holder, std::size_t bytes, std::size_t held, bool alone) {
  std::size_t total = held_.load();
  std::size_t limit = limit_for(holder, bytes, held, alone, false);
  do {
    if (total + bytes > limit) {
      // Past the limit, the allowance is claimed if free; it is one holder's at a time.
      limit = limit_for(holder, bytes, held, alone, true);
      if (total + bytes > limit) {
        return false;
      }
    }
  } while (!held_.compare_exchange_weak(total, total + bytes));
  added(total + bytes);
  return true;
}

bool memory_budget::try_take_input(const void* holder, std::size_t bytes, std::size_t held,
                                   bool alone) {
  if (!try_take(holder, bytes, held, alone)) {
    return false;
  }
  input_.fetch_add(bytes);
  return true;
}

bool memory_budget::try_take_reply(const void* holder, std::size_t bytes, std::size_t held,
                                   bool alone) {
  if (!try_take(holder, bytes, held, alone)) {
    if (!alone || bytes <= one_message_) {
      return false;
    }
    const void* owner = nullptr;
    if (!allowance_.compare_exchange_strong(owner, holder) && owner != holder) {
      return false;
    }
    added(held_.fetch_add(bytes) + bytes);
  }
  replies_.fetch_add(bytes);
  return true;
}

void memory_budget::wait_for_room(const void* holder, std::size_t bytes, std::size_t held,
                                  bool alone, std::function<void()> resume) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(waiters_mutex_);
    first = waiters_.empty();
    waiters_.push_back({holder, bytes, held, alone, std::move(resume)});
    waiter_count_.fetch_add(1);
  }
  // Room made between the caller's failed take and the registration would wake nobody, so look
  // again now that a release will see this waiter.
  wake_those_that_fit();
  if (first) {
    log_.logMessage("rpc::server: connections hold " + mebibytes(held_.load()) +
                        " of requests and unsent replies, close to the server's memory budget "
                        "of " +
                        mebibytes(cap_.load()) +
                        "; the largest clients are read no further until replies are written "
                        "or connections close",
                    -1);
  }
}

void memory_budget::forget(const void* holder) {
  std::vector<waiter> dropped;  // destroyed outside the lock: it may end what waited
  std::lock_guard<std::mutex> lock(waiters_mutex_);
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (it->holder == holder) {
      dropped.push_back(std::move(*it));
      it = waiters_.erase(it);
      waiter_count_.fetch_sub(1);
    } else {
      ++it;
    }
  }
}

void memory_budget::forget_all() {
  std::vector<waiter> dropped;
  std::lock_guard<std::mutex> lock(waiters_mutex_);
  dropped.swap(waiters_);
  waiter_count_.store(0);
}

void memory_budget::holder_shrank(const void* holder, std::size_t held) {
  if (held <= small_ && allowance_.load() == holder) {
    holder_gone(holder);
  }
}

void memory_budget::holder_gone(const void* holder) {
  const void* owner = holder;
  if (allowance_.compare_exchange_strong(owner, nullptr) && waiter_count_.load() > 0) {
    wake_those_that_fit();  // the next large holder may claim it
  }
}

void memory_budget::take_input(std::size_t bytes) {
  input_.fetch_add(bytes);
  added(held_.fetch_add(bytes) + bytes);
}

void memory_budget::give_back_input(std::size_t bytes) {
  input_.fetch_sub(bytes);
  held_.fetch_sub(bytes);
  released();
}

void memory_budget::take_reply(std::size_t bytes) {
  replies_.fetch_add(bytes);
  added(held_.fetch_add(bytes) + bytes);
}

void memory_budget::give_back_reply(std::size_t bytes) {
  replies_.fetch_sub(bytes);
  held_.fetch_sub(bytes);
  released();
}

void memory_budget::added(std::size_t total) {
  std::size_t peak = peak_.load();
  while (total > peak && !peak_.compare_exchange_weak(peak, total)) {
  }
  if (total >= kTrimAbove && !trim_due_.load(std::memory_order_relaxed)) {
    trim_due_.store(true);
  }
}

void memory_budget::released() {
  if (trim_due_.load(std::memory_order_relaxed) && held_.load() < kTrimBelow &&
      trim_due_.exchange(false)) {
    malloc_trim(0);
  }
  // Pairs with the registration's count and second look: one of the two sees the other.
  if (waiter_count_.load() > 0) {
    wake_those_that_fit();
  }
}

void memory_budget::wake_those_that_fit() {
  std::vector<waiter> woken;
  {
    std::lock_guard<std::mutex> lock(waiters_mutex_);
    const std::size_t total = held_.load();
    bool allowance_free = allowance_.load() == nullptr;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      const bool large = it->held + it->bytes > small_;
      // The first large waiter to come that may use it claims a free allowance when it tries
      // again.
      const bool may_claim = large && it->alone && allowance_free;
      if (may_claim ||
          total + it->bytes <= limit_for(it->holder, it->bytes, it->held, it->alone, false)) {
        allowance_free = allowance_free && !may_claim;
        woken.push_back(std::move(*it));
        it = waiters_.erase(it);
        waiter_count_.fetch_sub(1);
      } else {
        ++it;
      }
    }
  }
  for (waiter& w : woken) {
    w.resume();
  }
}

}  // namespace rpc::internal
