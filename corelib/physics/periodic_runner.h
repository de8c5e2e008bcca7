#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qalt {

// Calls a callback once per period on a thread of its own, holding `getMutex()` during each
// call. The pause controls are atomics that any thread may write: paused; a timed run
// (pause_start, pause_period: steady-clock nanoseconds) that toggles paused when it ends; a
// frame-bounded run (frame_number, pause_at_frame, pause_at_frame_pending) that pauses once the
// owner's frame counter reaches the target. Passes are due one period apart from the start; the
// runner sleeps until shortly before the next is due and yields through the last stretch, and
// after a late pass runs the next ones half a period apart until it is on schedule again.
class PeriodicRunner {
  // Everything the loop thread touches. The thread shares it, so a runner destroyed from inside
  // its own callback leaves the loop nothing freed to return into.
  struct LoopState;
  std::shared_ptr<LoopState> state_;

 public:
  // Called with the nanoseconds since the previous pass; returning false stops the runner.
  using Callback = std::function<bool(uint64_t elapsed_ns)>;
  // Told on the loop thread, without the lock, when the loop stops calling back for a pause
  // (true: the first pass that finds it paused) and when it goes on (false: just before the
  // next call, or as the loop ends while paused).
  using PauseCallback = std::function<void(bool paused)>;

  PeriodicRunner();
  PeriodicRunner(const PeriodicRunner&) = delete;
  PeriodicRunner& operator=(const PeriodicRunner&) = delete;
  // Stops and joins the thread (also one left unjoined by a stop from inside the callback).
  // From inside the callback it cannot join: the loop ends after the current pass, on state it
  // still holds.
  ~PeriodicRunner();

  // Starts the thread; its first pass only waits, so the first call comes one period later.
  // Throws std::system_error when the thread cannot be created.
  void start(uint64_t period_ns, Callback callback, PauseCallback on_pause = nullptr);
  // Ends the loop and joins the thread. From inside the callback it returns without joining; the
  // loop ends after the current pass. Do not call it while holding `getMutex()` from another
  // thread: the runner may be waiting for that lock.
  void stop();

  bool isRunning() const;
  std::mutex& getMutex();
  // Moving average of the time left over per period, nanoseconds.
  double getAverageRemaining() const;

  // Steady-clock nanoseconds, the time base of pause_start.
  static uint64_t steadyNowNanos();

  std::atomic<bool>& paused;
  std::atomic<uint64_t>& pause_period;
  std::atomic<uint64_t>& pause_start;
  std::atomic<uint32_t>& frame_number;
  std::atomic<uint32_t>& pause_at_frame;
  std::atomic<bool>& pause_at_frame_pending;

 private:
  static void run(LoopState& state);
  bool onLoopThread() const;

  std::thread thread_;  // touched by the owner's threads only
};

}  // namespace qalt
