#include "corelib/foundation/seq_locked.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace qalt {
namespace {

// Records of a size that fills its last word or not: the last word's bytes must come back as
// they went in.
struct Twelve {
  float a = 0, b = 0, c = 0;
};
struct Eight {
  uint32_t a = 0, b = 0;
};
struct Twenty {
  uint32_t v[5] = {};
};

template <typename Record>
void expectSameBytes(const Record& a, const Record& b) {
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(Record)), 0);
}

TEST(SeqLockedTest, GivesBackEveryByteOfTheLastRecordSet) {
  SeqLocked<Twelve> twelve;
  expectSameBytes(twelve.get(), Twelve{});
  twelve.set(Twelve{1.5f, -2.25f, 3e-30f});
  expectSameBytes(twelve.get(), Twelve{1.5f, -2.25f, 3e-30f});

  SeqLocked<Eight> eight(Eight{0xdeadbeef, 0x01234567});
  expectSameBytes(eight.get(), Eight{0xdeadbeef, 0x01234567});

  SeqLocked<Twenty> twenty;
  Twenty marked;
  for (uint32_t i = 0; i < 5; ++i) marked.v[i] = 0xa0a0a0a0u + i;
  twenty.set(marked);
  expectSameBytes(twenty.get(), marked);
}

// A writer stores records whose fields all hold one number; a reader on another thread never
// sees two numbers in one record, the last word's field included.
TEST(SeqLockedTest, AReaderNeverSeesHalfOfAWrite) {
  SeqLocked<Twenty> shared;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (uint32_t n = 1; n <= 50000; ++n) {
      Twenty record;
      for (uint32_t& v : record.v) v = n;
      shared.set(record);
    }
    done = true;
  });
  int torn = 0;
  int reads = 0;
  while (!done || reads == 0) {
    const Twenty record = shared.get();
    for (uint32_t v : record.v) torn += v != record.v[0];
    ++reads;
  }
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(shared.get().v[4], 50000u);
}

}  // namespace
}  // namespace qalt
