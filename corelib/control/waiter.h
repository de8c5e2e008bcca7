#pragma once

#include <atomic>
#include <functional>

#include "corelib/foundation/clock_types.h"
#include "corelib/physics/step_gate.h"

namespace qalt {

// Paces one waiting command: one period at a time on the global clock, until the timeout has
// run out or the cancel flag is raised. With a place in a world's step gate the waits sleep in
// the gate, so each period starts at the end of a whole step and the world's next step waits
// for the period's work; without one they sleep on the clock itself. Nothing spins. Used on one
// thread; the flag may be raised from any thread, which then interrupts the waits (the gate's and
// the clock's).
class Waiter {
 public:
  // `cancel_flag` and `place` (may be null) must outlive the waiter.
  Waiter(TimeDeltaSec period, TimeDeltaSec timeout, const std::atomic<bool>* cancel_flag,
         StepGate::Place* place = nullptr);

  // Waits out the rest of the current period. Returns false without waiting once the timeout
  // has run out, and false when the cancel flag is (or becomes) raised. Throws
  // std::domain_error on a completed waiter.
  bool waitNextPeriod();

  // Whether the whole timeout has passed; never true once complete.
  bool hasTimedOut() const;
  void complete() { is_complete_ = true; }
  bool isComplete() const { return is_complete_; }

 private:
  TimeDeltaSec period_;
  TimeDeltaSec timeout_;
  const std::atomic<bool>* cancel_flag_;
  StepGate::Place* place_;
  bool is_complete_ = false;
  TimePointNs start_time_;
  TimePointNs period_start_;
};

// While it lives on a thread, the first time a wait on that thread goes to sleep (a command's
// first period, say), `notice` is called, once: what the thread did before it waits is done.
// The RPC server uses it to let a client's next ordered call begin.
class FirstWaitNotice {
 public:
  explicit FirstWaitNotice(std::function<void()> notice);
  ~FirstWaitNotice();
  FirstWaitNotice(const FirstWaitNotice&) = delete;
  FirstWaitNotice& operator=(const FirstWaitNotice&) = delete;

  // Calls the calling thread's notice, if it has one not yet called.
  static void tell();

 private:
  std::function<void()> notice_;
  FirstWaitNotice* outer_;
};

// Waits `seconds` on the global clock unless the flag is raised, in `place` when given. Returns
// false at once when the flag is raised, true at once for seconds <= 0, otherwise whether the
// flag stayed clear.
bool sleepUnlessCancelled(const std::atomic<bool>& cancel_flag, TimeDeltaSec seconds,
                          StepGate::Place* place = nullptr);

}  // namespace qalt
