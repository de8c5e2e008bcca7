#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

namespace qalt {

// The sequence protocol of SeqLocked, for owners that lay out their own words (relaxed atomics):
// a writer marks its write begun, stores the words and marks it ended; a reader copies the words
// between two looks at the sequence and copies again if a write overlapped.

// Marks a write begun: the sequence odd while it is under way; a second writer waits for the
// first. Returns what `endSeqWrite` takes.
inline uint64_t beginSeqWrite(std::atomic<uint64_t>& sequence) {
  uint64_t at = sequence.load(std::memory_order_relaxed);
  for (;;) {
    if ((at & 1) == 0 && sequence.compare_exchange_weak(at, at + 1, std::memory_order_relaxed))
      break;
    if (at & 1) {
      std::this_thread::yield();
      at = sequence.load(std::memory_order_relaxed);
    }
  }
  std::atomic_thread_fence(std::memory_order_release);
  return at;
}

inline void endSeqWrite(std::atomic<uint64_t>& sequence, uint64_t begun) {
  sequence.store(begun + 2, std::memory_order_release);
}

// Runs `copy`, which loads the words relaxed, until it ran with no write under way.
template <typename Copy>
void readSeqLocked(const std::atomic<uint64_t>& sequence, const Copy& copy) {
  for (;;) {
    const uint64_t before = sequence.load(std::memory_order_acquire);
    if ((before & 1) == 0) {
      copy();
      std::atomic_thread_fence(std::memory_order_acquire);
      if (sequence.load(std::memory_order_relaxed) == before)
        return;
    }
    std::this_thread::yield();
  }
}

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
    // The words go straight into the record: gathered first into an array of words, the
    // record's wider loads from that array would each wait for the stores to reach the cache,
    // as they cannot be forwarded from two narrower ones.
    Record record;
    unsigned char* out = reinterpret_cast<unsigned char*>(&record);
    readSeqLocked(sequence_, [&] {
      for (size_t i = 0; i + 1 < kWords; ++i) {
        const uint64_t word = words_[i].load(std::memory_order_relaxed);
        std::memcpy(out + i * sizeof(uint64_t), &word, sizeof(uint64_t));
      }
      const uint64_t last = words_[kWords - 1].load(std::memory_order_relaxed);
      std::memcpy(out + kLastOffset, &last, sizeof(Record) - kLastOffset);
    });
    return record;
  }

  void set(const Record& record) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(&record);
    const uint64_t begun = beginSeqWrite(sequence_);
    for (size_t i = 0; i + 1 < kWords; ++i) {
      uint64_t word;
      std::memcpy(&word, in + i * sizeof(uint64_t), sizeof(uint64_t));
      words_[i].store(word, std::memory_order_relaxed);
    }
    uint64_t last = 0;
    std::memcpy(&last, in + kLastOffset, sizeof(Record) - kLastOffset);
    words_[kWords - 1].store(last, std::memory_order_relaxed);
    endSeqWrite(sequence_, begun);
  }

 private:
  static constexpr size_t kWords = (sizeof(Record) + sizeof(uint64_t) - 1) / sizeof(uint64_t);
  // Where the last word, which may hold fewer bytes of the record, begins.
  static constexpr size_t kLastOffset = (kWords - 1) * sizeof(uint64_t);

  std::atomic<uint64_t> sequence_{0};
  std::atomic<uint64_t> words_[kWords] = {};
};

}  // namespace qalt
