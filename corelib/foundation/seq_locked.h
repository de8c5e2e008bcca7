#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

namespace qalt {

// A record of plain data (numbers, poses: nothing it owns through a pointer, so it may be copied
// byte by byte) that writers replace and any number of threads copy out without a lock: a reader
// that overlaps a write copies again, so none sees half of one, and writers wait for each other.
// For state read on every step, where a lock per read costs more than the read.
template <typename Record>
class SeqLocked {
 public:
  SeqLocked() : SeqLocked(Record{}) {}
  explicit SeqLocked(const Record& initial) { set(initial); }
  SeqLocked(const SeqLocked&) = delete;
  SeqLocked& operator=(const SeqLocked&) = delete;

  Record get() const {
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
    Record record;
    std::memcpy(static_cast<void*>(&record), words, sizeof(Record));
    return record;
  }

  void set(const Record& record) {
    uint64_t words[kWords] = {};
    std::memcpy(words, static_cast<const void*>(&record), sizeof(Record));
    // Odd while a write is under way; a second writer waits for the first.
    uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    for (;;) {
      if ((sequence & 1) == 0 &&
          sequence_.compare_exchange_weak(sequence, sequence + 1, std::memory_order_relaxed)) {
        break;
      }
      if (sequence & 1) {
        std::this_thread::yield();
        sequence = sequence_.load(std::memory_order_relaxed);
      }
    }
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_relaxed);
    sequence_.store(sequence + 2, std::memory_order_release);
  }

 private:
  static constexpr size_t kWords = (sizeof(Record) + sizeof(uint64_t) - 1) / sizeof(uint64_t);

  std::atomic<uint64_t> sequence_{0};
  std::atomic<uint64_t> words_[kWords] = {};
};

}  // namespace qalt
