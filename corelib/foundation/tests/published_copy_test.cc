#include "corelib/foundation/published_copy.h"

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qalt {
namespace {

struct Named {
  int number = 0;
  std::string name;  // the number's text, so that a copy of two writes shows
};

Named named(int number) {
  return Named{number, std::to_string(number) + std::string(number % 40, '-')};
}

// A thread's own copy must give way to every change since it was taken, from any thread, and
// belongs to one record only, even when another takes that record's place.
TEST(PublishedCopy, AReaderSeesEveryChangeSinceItsLastCopy) {
  PublishedCopy<Named> copy(named(1));
  EXPECT_EQ(copy.get().number, 1);
  EXPECT_EQ(copy.get().number, 1);
  copy.set(named(2));
  EXPECT_EQ(copy.get().name, named(2).name);
  std::thread([&] {
    EXPECT_EQ(copy.get().number, 2);
    copy.update([](Named& held) {
      held.number = 3;
    });
  }).join();
  EXPECT_EQ(copy.get().number, 3);

  PublishedCopy<Named> other(named(7));
  EXPECT_EQ(other.get().number, 7);
  EXPECT_EQ(copy.get().number, 3);

  alignas(PublishedCopy<Named>) unsigned char storage[sizeof(PublishedCopy<Named>)];
  auto* first = new (storage) PublishedCopy<Named>(named(4));
  EXPECT_EQ(first->get().number, 4);
  first->~PublishedCopy<Named>();
  auto* replacement = new (storage) PublishedCopy<Named>(named(5));
  EXPECT_EQ(replacement->get().number, 5);
  replacement->~PublishedCopy<Named>();
}

// A record with a long owned part is copied under the lock and not kept by the thread; short
// ones are kept again after it.
TEST(PublishedCopy, ARecordWithALongPartIsCopiedButNotKept) {
  PublishedCopy<Named> copy(named(1), [](const Named& record) {
    return record.name.size();
  });
  EXPECT_EQ(copy.get().number, 1);
  Named long_one{2, std::string(100000, 'l')};
  copy.set(long_one);
  EXPECT_EQ(copy.get().name, long_one.name);
  EXPECT_EQ(copy.get().name, long_one.name);
  copy.set(named(3));
  EXPECT_EQ(copy.get().name, named(3).name);
  EXPECT_EQ(copy.get().number, 3);
}

// Readers on several threads while a writer changes the record: each copy is one whole write,
// and no reader goes back to an older one.
TEST(PublishedCopy, ReadersCopyWholeWritesInOrder) {
  PublishedCopy<Named> copy(named(0));
  constexpr int kWrites = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      int last = 0;
      while (!done.load()) {
        const Named seen = copy.get();
        if (seen.name != named(seen.number).name || seen.number < last) {
          faults.fetch_add(1);
        }
        last = seen.number;
      }
      if (copy.get().number != kWrites) {
        faults.fetch_add(1);
      }
    });
  }
  for (int i = 1; i <= kWrites; ++i) {
    copy.set(named(i));
  }
  done.store(true);
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(faults.load(), 0);
}

}  // namespace
}  // namespace qalt
