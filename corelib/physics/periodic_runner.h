#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "corelib/physics/step_gate.h"

namespace qalt {

// Calls a callback once per period on a thread of its own, holding `getMutex()` during each
// call. Passes are due one period apart from the start; the runner sleeps until shortly before
// the next is due and spins through the last stretch, and after a late pass runs the next ones
// half a period apart until it is on schedule again. Each call is a step of its step gate: it
// begins only once every thread holding the gate waits for a later step, and its end wakes those
// due by the global clock's reading then.
//
// The pause controls may be written by any thread, and each write wakes the loop: paused (the
// loop sleeps, without waking per period, until it is lifted); a timed run (pause_start,
// pause_period: steady-clock nanoseconds) that toggles paused when it ends. A hold (`hold`) keeps
// the loop asleep the same way until it is released or runs out, whatever the pause controls say:
// it is for a peer the steps must wait for, which a client's resume must not outrun.
class PeriodicRunner {
  // Everything the loop thread touches. The thread shares it, so a runner destroyed from inside
  // its own callback leaves the loop nothing freed to return into.
  struct LoopState;
  std::shared_ptr<LoopState> state_;

 public:
  // Called with the nanoseconds since the end of the previous pass (0 for a pass that follows it
  // at once, its start read with that end); returning false stops the runner.
  using Callback = std::function<bool(uint64_t elapsed_ns)>;
  // Told on the loop thread, without the lock, when the loop stops calling back for a pause
  // (true: the first pass that finds it paused, and each sleep for a hold) and when it goes on
  // (false: just before the next call, or as the loop ends while paused).
  using PauseCallback = std::function<void(bool paused)>;

  // One pause control: an atomic whose every change wakes the loop.
  template <typename T>
  class Control {
   public:
    Control(std::atomic<T>& value, LoopState& state) : value_(value), state_(state) {}
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    Control& operator=(T value) {
      value_.store(value);
      wakeLoop(state_);
      return *this;
    }
    operator T() const { return value_.load(); }
    T load() const { return value_.load(); }
    bool compare_exchange_strong(T& expected, T desired) {
      const bool exchanged = value_.compare_exchange_strong(expected, desired);
      if (exchanged) {
        wakeLoop(state_);
      }
      return exchanged;
    }

   private:
    std::atomic<T>& value_;
    LoopState& state_;
  };

  PeriodicRunner();
  PeriodicRunner(const PeriodicRunner&) = delete;
  PeriodicRunner& operator=(const PeriodicRunner&) = delete;
  // Stops and joins the thread (also one left unjoined by a stop from inside the callback).
  // From inside the callback it cannot join: the loop ends after the current pass, on state it
  // still holds.
  ~PeriodicRunner();

  // Starts the thread and opens the step gate; its first pass only waits, so the first call
  // comes one period later. Throws std::system_error when the thread cannot be created.
  void start(uint64_t period_ns, Callback callback, PauseCallback on_pause = nullptr);
  // Ends the loop, closes the step gate (its sleepers return, and later sleeps end at once) and
  // joins the thread. From inside the callback it returns without joining; the loop ends after
  // the current pass. Do not call it while holding `getMutex()` from another thread: the runner
  // may be waiting for that lock.
  void stop();

  bool isRunning() const;
  std::mutex& getMutex();
  // Moving average of the time left over per period, nanoseconds.
  double getAverageRemaining() const;
  // The wall time the pass under way may take, nanoseconds: half a period (passes made up after
  // a late one begin that far apart), and 0 (no limit) for a pass a period or more behind its
  // schedule and outside a pass. Meant for the callback.
  uint64_t passBudgetNanos() const;
  // The gate the threads that act between this runner's steps sleep in; lives as long as the
  // last place in it.
  const std::shared_ptr<StepGate>& getStepGate() const;

  // Steady-clock nanoseconds, the time base of pause_start and of the holds.
  static uint64_t steadyNowNanos();

  // Holds the steps after the one under way until `release`, or until the steady clock reaches
  // `deadline_ns`; the loop sleeps meanwhile as it does paused. Returns the hold's id (never 0).
  // Any thread.
  uint64_t hold(uint64_t deadline_ns);
  // Ends the hold `id`: true when it still held, false when it had run out, was released before
  // or is 0. Any thread.
  bool release(uint64_t id);
  // Whether a hold keeps the steps back now (one that ran out may count until the loop looks).
  bool isHeld() const;
  // Whether the hold `id` is still on: neither released nor run out.
  bool isHolding(uint64_t id) const;

  Control<bool> paused;
  Control<uint64_t> pause_period;
  Control<uint64_t> pause_start;

 private:
  static void run(LoopState& state);
  static void wakeLoop(LoopState& state);
  bool onLoopThread() const;

  std::thread thread_;  // touched by the owner's threads only
};

}  // namespace qalt
