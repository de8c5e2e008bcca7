/*
 * Checks the life of a pending answer: it is set once, taken by a waiter, and its subscription is
 * ended through a cancel handler that must run exactly once. A log counts those calls and keeps
 * the last id, so each way of ending (answer, time-out, dropping the last handle) can be checked
 * for missing or doubled cancels. Copies of a result share one state, which is how a second thread
 * can answer a waiting test.
 */
#include "mavlink/async_result.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace dadizuradu {
namespace {

// Records each call of a cancel handler with the id it was given.
struct CancelLog {
  std::atomic<int> calls{0};
  std::atomic<int> lastId{-1};
  std::function<void(int)> handler() {
    return [this](int id) {
      calls.fetch_add(1);
      lastId.store(id);
    };
  }
};

TEST(AsyncResult, AnswerFromAnotherThreadIsWaitedForAndEndsTheSubscriptionOnce) {
  CancelLog log;
  AsyncResult<int> result(log.handler());
  result.setSubscriptionId(7);
  // The handle is captured by value, and the copy refers to the same pending answer. The lambda is
  // mutable because a captured copy is otherwise const inside it.
  std::thread answerer([result]() mutable {
    result.setResult(42);
  });
  int answer = 0;
  EXPECT_TRUE(result.wait(10000, &answer));
  answerer.join();
  EXPECT_EQ(answer, 42);
  EXPECT_TRUE(result.isCompleted());
  EXPECT_EQ(log.calls.load(), 1);
  EXPECT_EQ(log.lastId.load(), 7);
  // The one answer has been taken: a second wait times out, and cancels nothing more.
  EXPECT_FALSE(result.wait(20, &answer));
  EXPECT_EQ(log.calls.load(), 1);
}

TEST(AsyncResult, TimedOutWaitCancelsOnceAndALateAnswerCallsNothing) {
  CancelLog log;
  AsyncResult<int> result(log.handler());
  result.setSubscriptionId(3);
  int answer = -5;
  EXPECT_FALSE(result.wait(20, &answer));
  // A time-out leaves the caller's variable as it was.
  EXPECT_EQ(answer, -5);
  // Completed here means ended, not answered: the timed-out wait closed the result, so the late
  // answer below finds nothing left to cancel.
  EXPECT_TRUE(result.isCompleted());
  EXPECT_EQ(log.calls.load(), 1);
  EXPECT_EQ(log.lastId.load(), 3);
  result.setResult(9);
  EXPECT_EQ(log.calls.load(), 1);
}

TEST(AsyncResult, OpenWaitLeavesTheResultSubscribedUntilTheAnswer) {
  CancelLog log;
  AsyncResult<int> result(log.handler());
  int answer = 0;
  // Unlike wait, this call may time out without ending the subscription, so it can be repeated.
  EXPECT_FALSE(result.waitOpen(20, &answer));
  EXPECT_FALSE(result.isCompleted());
  EXPECT_EQ(log.calls.load(), 0);
  result.setResult(11);
  // A limit of 0 still succeeds because the answer is already stored.
  EXPECT_TRUE(result.waitOpen(0, &answer));
  EXPECT_EQ(answer, 11);
  EXPECT_EQ(log.calls.load(), 1);
}

TEST(AsyncResult, ResultCompletedAtCreationIsTakenAtOnceThenTimesOut) {
  // With a null cancel handler, completing the result must simply skip the call.
  AsyncResult<int> known(nullptr);
  known.setResult(5);
  int answer = 0;
  EXPECT_TRUE(known.wait(0, &answer));
  EXPECT_EQ(answer, 5);
  EXPECT_FALSE(known.wait(20, &answer));
}

TEST(AsyncResult, DroppingTheLastHandleCancelsAnOpenResultButNotACompletedOne) {
  CancelLog open_log;
  {
    AsyncResult<int> result(open_log.handler());
    result.setSubscriptionId(4);
    // Two handles leave the scope together, but only the last one to go may cancel: one call, not
    // two.
    AsyncResult<int> copy = result;
  }
  EXPECT_EQ(open_log.calls.load(), 1);
  EXPECT_EQ(open_log.lastId.load(), 4);

  CancelLog done_log;
  {
    AsyncResult<int> result(done_log.handler());
    result.setResult(1);
  }
  // The single call came from setResult; destroying the completed result must not add another.
  EXPECT_EQ(done_log.calls.load(), 1);
}

// An answer and a time-out racing on the same result end the subscription exactly once.
TEST(AsyncResult, AnswerRacingATimeOutCallsTheCancelHandlerOnce) {
  for (int round = 0; round < 200; ++round) {
    CancelLog log;
    AsyncResult<int> result(log.handler());
    std::atomic<bool> go{false};
    std::thread answerer([result, &go, round]() mutable {
      // Spinning until the flag is set makes the answer and the zero-length wait start close
      // together, so over 200 rounds either side may win.
      while (!go.load()) {
      }
      result.setResult(round);
    });
    go.store(true);
    result.wait(0, nullptr);
    // The count is read after the join, since until then the answering thread might still be about
    // to call the handler.
    answerer.join();
    EXPECT_EQ(log.calls.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace dadizuradu
