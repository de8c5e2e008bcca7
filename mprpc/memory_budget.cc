#include "mprpc/memory_budget.h"

#include <string>
#include <utility>

#include "corelib/foundation/logger.h"

namespace rpc::internal {
namespace {

std::string mebibytes(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

memory_budget::memory_budget(std::size_t cap, std::size_t uncapped_input)
    : cap_(cap), uncapped_input_(uncapped_input) {}

bool memory_budget::try_take_input(std::size_t bytes, std::size_t held_by_connection) {
  std::size_t total = held_.load();
  if (held_by_connection + bytes <= uncapped_input_) {
    total = held_.fetch_add(bytes) + bytes;
  } else {
    do {
      if (total + bytes > cap_) {
        return false;
      }
    } while (!held_.compare_exchange_weak(total, total + bytes));
    total += bytes;
  }
  input_.fetch_add(bytes);
  added(total);
  return true;
}

void memory_budget::wait_for_room(const void* waiter_key, std::size_t bytes,
                                  std::function<void()> resume) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(waiters_mutex_);
    first = waiters_.empty();
    waiters_.push_back({waiter_key, bytes, std::move(resume)});
    waiter_count_.fetch_add(1);
  }
  // Room made between the caller's failed take and the registration would wake nobody, so look
  // again now that a release will see this waiter.
  wake_those_that_fit();
  if (first) {
    log_.logMessage("rpc::server: connections hold " + mebibytes(held_.load()) +
                        " of received input and unsent replies, past the server's cap of " +
                        mebibytes(cap_) + "; reading new input waits until replies are written " +
                        "or connections close",
                    -1);
  }
}

void memory_budget::forget(const void* waiter_key) {
  std::vector<waiter> dropped;  // destroyed outside the lock: it may end what waited
  std::lock_guard<std::mutex> lock(waiters_mutex_);
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (it->key == waiter_key) {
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
}

void memory_budget::released() {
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
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (total + it->bytes <= cap_) {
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
