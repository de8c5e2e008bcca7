#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

namespace qalt {

// A value of plain data (no pointers it owns, copyable byte by byte) that one writer at a time
// replaces and any number of threads copy out without a lock: a reader that overlaps a write
// copies again, so none sees half of one. Writers serialise among themselves (the owner's lock).
// For state that is read far more often than it is written, on paths where a lock per read
// costs more than the read.
template <typename T>
class SeqLocked {
 public:
  explicit SeqLocked(const T& initial = T()) { store(initial); }

  T load() const {
    uint64_t words[kWords];
    for (;;) {
      const uint64_t before = sequence_.load(std::memory_order_acquire);
      if ((before & 1) == 0) {
        for (size_t i = 0; i < kWords; ++i) words[i] = words_[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) == before)
          break;
      }
      std::this_thread::yield();
    }
    T value;
    std::memcpy(static_cast<void*>(&value), words, sizeof(T));
    return value;
  }

  void store(const T& value) {
    uint64_t words[kWords] = {};
    std::memcpy(words, static_cast<const void*>(&value), sizeof(T));
    const uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_relaxed);
    sequence_.store(sequence + 2, std::memory_order_release);
  }

 private:
  static constexpr size_t kWords = (sizeof(T) + sizeof(uint64_t) - 1) / sizeof(uint64_t);

  // Odd while a write is under way.
  std::atomic<uint64_t> sequence_{0};
  std::atomic<uint64_t> words_[kWords] = {};
};

}  // namespace qalt
