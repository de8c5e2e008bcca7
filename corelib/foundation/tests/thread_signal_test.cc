/*
 * Exercises the signal on one thread and across two, then the clean-up of a leftover std::thread.
 * The signal tests rest on the flag being latched: a signal sent before the wait still counts, and
 * a successful wait uses it up. The clean-up test swaps in a recording logger to see what was
 * reported.
 */
#include "corelib/foundation/thread_signal.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/foundation/logger.h"
#include "corelib/foundation/thread_cleanup.h"

namespace common_utils {
namespace {

TEST(ThreadSignal, APresetSignalIsTakenOnceThenAWaitTimesOut) {
  ThreadSignal signal;
  signal.signal();
  EXPECT_TRUE(signal.waitForSignal(0, 1));
  EXPECT_FALSE(signal.waitForSignal(0.01, 2));
  EXPECT_FALSE(signal.waitForSignal(-1, 1));
}

TEST(ThreadSignal, ZeroRetriesStillTakesAPresetSignal) {
  ThreadSignal signal;
  // With no retries the call returns at once, whatever the timeout.
  EXPECT_FALSE(signal.waitForSignal(1, 0));
  signal.signal();
  EXPECT_TRUE(signal.waitForSignal(1, 0));
}

TEST(ThreadSignal, ASignalFromAnotherThreadWakesTheWaiter) {
  ThreadSignal ready;
  ThreadSignal done;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    ready.signal();
    // Effectively unbounded: only the signal can end this wait within the test's time.
    woke = done.waitForSignal(3600, 1);
  });
  // Shows that the waiter is running, not that it is already blocked on done. Either order works,
  // because a signal sent early stays set until it is taken.
  ASSERT_TRUE(ready.waitForSignal(60, 1));
  done.signal();
  waiter.join();
  EXPECT_TRUE(woke);
  // The waiter's successful wait cleared the signal, so none is left here.
  EXPECT_FALSE(done.waitForSignal(0, 1));
}

class RecordingLogger : public Utils::Logger {
 public:
  void log(int level, const std::string& message) override {
    levels.push_back(level);
    messages.push_back(message);
  }
  std::vector<int> levels;
  std::vector<std::string> messages;
};

TEST(ReportThreadCleanup, DetachesALeftoverThreadWithAWarning) {
  RecordingLogger recorder;
  Utils::Logger* previous = Utils::getSetLogger();
  Utils::getSetLogger(&recorder);

  std::thread empty;
  // A default-constructed std::thread is not joinable, so there is nothing to report.
  Utils::reportThreadCleanup(empty);
  EXPECT_TRUE(recorder.messages.empty());

  // Shared, because the detached thread may still be leaving signal() when the test ends.
  auto finished = std::make_shared<ThreadSignal>();
  std::thread leftover([finished] {
    finished->signal();
  });
  ASSERT_TRUE(finished->waitForSignal(60, 1));
  // A thread stays joinable after its function returns until it is joined or detached, so the
  // warning is due whether or not this one has exited.
  Utils::reportThreadCleanup(leftover);
  EXPECT_FALSE(leftover.joinable());
  EXPECT_EQ(recorder.messages, std::vector<std::string>{"thread was cleaned up!"});
  EXPECT_EQ(recorder.levels, std::vector<int>{-1});

  Utils::getSetLogger(previous);
}

}  // namespace
}  // namespace common_utils
