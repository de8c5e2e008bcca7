/*
 * Exercises the counting semaphore and the thread-naming helper with real threads. The semaphore
 * tests post and wait in a fixed order, then use a timed wait as a probe for whether a count is
 * left. The naming tests work in short-lived threads, which hand back the name they read through a
 * captured string; join() comes before that string is checked.
 */
#include "mavlink/semaphore.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "mavlink/thread_name.h"

namespace dadizuradu {
namespace {

using namespace std::chrono_literals;

TEST(Semaphore, TimedWaitOfZeroTakesOnlyAPostedCount) {
  Semaphore semaphore;
  EXPECT_FALSE(semaphore.waitTimed(0));
  semaphore.post();
  EXPECT_TRUE(semaphore.waitTimed(0));
  EXPECT_FALSE(semaphore.waitTimed(0));
}

TEST(Semaphore, ThreePostsLetThreeWaitsThroughAndNoMore) {
  Semaphore semaphore;
  for (int i = 0; i < 3; ++i) {
    semaphore.post();
  }
  for (int i = 0; i < 3; ++i) {
    semaphore.wait();
  }
  // Three posts and three waits bring the count back to 0, so this wait has to run out its 20 ms
  // and fail.
  EXPECT_FALSE(semaphore.waitTimed(20));
}

TEST(Semaphore, TimedWaitEndsAfterItsTimeWithoutAPost) {
  Semaphore semaphore;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(semaphore.waitTimed(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(Semaphore, PostFromAnotherThreadWakesABlockedWait) {
  Semaphore semaphore;
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    // Set before the post: once wait() returns, the flag must already be true, or the check below
    // would race with this thread.
    posted = true;
    semaphore.post();
  });
  semaphore.wait();
  EXPECT_TRUE(posted);
  poster.join();
  // A negative time waits without limit, like wait().
  std::thread second([&] {
    semaphore.post();
  });
  EXPECT_TRUE(semaphore.waitTimed(-1));
  second.join();
}

std::string currentThreadName() {
  // Linux names take at most 15 bytes and a terminator, so 32 leaves room to spare.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST(SetCurrentThreadName, NamesTheCallingThreadOnly) {
  const std::string before = currentThreadName();
  std::string seen;
  std::thread named([&] {
    EXPECT_TRUE(setCurrentThreadName("MavLinkThread"));
    seen = currentThreadName();
  });
  named.join();
  EXPECT_EQ(seen, "MavLinkThread");
  EXPECT_EQ(currentThreadName(), before);
}

TEST(SetCurrentThreadName, CutsALongNameAtACharacterBoundary) {
  std::string seen_ascii;
  std::string seen_utf8;
  std::thread named([&] {
    EXPECT_TRUE(setCurrentThreadName("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    seen_ascii = currentThreadName();
    // 14 ASCII bytes and then a two-byte character across the 15-byte limit.
    EXPECT_TRUE(setCurrentThreadName("ABCDEFGHIJKLMN\xC3\xA9xyz"));
    seen_utf8 = currentThreadName();
  });
  named.join();
  EXPECT_EQ(seen_ascii, "ABCDEFGHIJKLMNO");
  // Fifteen bytes would keep 0xC3 without its second byte, so the name ends after N, at 14.
  EXPECT_EQ(seen_utf8, "ABCDEFGHIJKLMN");
}

}  // namespace
}  // namespace dadizuradu
