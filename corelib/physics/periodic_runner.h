#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qalt {

// Calls a callback once per period on a thread of its own, holding `getMutex()` during each
// call. The pause controls are atomics that any thread may write: paused; a timed run
// (pause_start, pause_period: steady-clock nanoseconds) that toggles paused when it ends; a
// frame-bounded run (frame_number, pause_at_frame, pause_at_frame_pending) that pauses once the
// owner's frame counter reaches the target. Waits under 5 ms yield in a loop; longer ones sleep.
class PeriodicRunner {
 public:
  // Called with the nanoseconds since the previous pass; returning false stops the runner.
  using Callback = std::function<bool(uint64_t elapsed_ns)>;

  PeriodicRunner() = default;
  PeriodicRunner(const PeriodicRunner&) = delete;
  PeriodicRunner& operator=(const PeriodicRunner&) = delete;
  // Stops and joins the thread (also one left unjoined by a stop from inside the callback).
  ~PeriodicRunner();

  // Starts the thread; its first pass only waits, so the first call comes one period later.
  // Throws std::system_error when the thread cannot be created.
  void start(uint64_t period_ns, Callback callback);
  // Ends the loop and joins the thread. From inside the callback it returns without joining; the
  // loop ends after the current pass. Do not call it while holding `getMutex()` from another
  // thread: the runner may be waiting for that lock.
  void stop();

  bool isRunning() const { return running_.load(); }
  std::mutex& getMutex() { return mutex_; }
  // Moving average of the time left over per period, nanoseconds.
  double getAverageRemaining() const { return average_remaining_.load(); }

  // Steady-clock nanoseconds, the time base of pause_start.
  static uint64_t steadyNowNanos();

  std::atomic<bool> paused{false};
  std::atomic<uint64_t> pause_period{0};
  std::atomic<uint64_t> pause_start{0};
  std::atomic<uint32_t> frame_number{0};
  std::atomic<uint32_t> pause_at_frame{0};
  std::atomic<bool> pause_at_frame_pending{false};

 private:
  void run();
  bool onLoopThread() const;

  uint64_t period_ns_ = 0;
  std::thread thread_;  // touched by the owner's threads only
  // Set by the loop itself, so a stop from inside the callback recognises its own thread without
  // reading `thread_` while the owner may still be assigning it.
  std::atomic<std::thread::id> loop_thread_id_{};
  Callback callback_;
  bool first_call_ = true;
  std::atomic<bool> running_{false};
  std::atomic<double> average_remaining_{0};
  std::mutex mutex_;
};

}  // namespace qalt
