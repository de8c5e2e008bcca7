#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace rpc::internal {

// A count that many threads change on every call and few read: each user (a connection)
// changes a stripe of its own (a cache line), so the changes of different users do not queue
// for one line, and a read adds the stripes up. What one user adds and takes back goes to the
// same stripe, so a read never sees a take without its add; once changes stop, it is exact.
class striped_counter {
 public:
  // The stripe for a new user; users share them round robin.
  std::size_t pick_stripe() { return next_.fetch_add(1, std::memory_order_relaxed) % kStripes; }

  void add(std::size_t stripe, std::size_t n) {
    lines_[stripe].value.fetch_add(n, std::memory_order_relaxed);
  }
  void sub(std::size_t stripe, std::size_t n) {
    lines_[stripe].value.fetch_sub(n, std::memory_order_relaxed);
  }

  std::size_t load() const {
    std::size_t sum = 0;
    for (const line& l : lines_) {
      sum += l.value.load(std::memory_order_relaxed);
    }
    return sum;
  }

 private:
  static constexpr std::size_t kStripes = 32;
  struct alignas(64) line {
    std::atomic<std::size_t> value{0};
  };

  std::array<line, kStripes> lines_{};
  std::atomic<std::size_t> next_{0};
};

}  // namespace rpc::internal
