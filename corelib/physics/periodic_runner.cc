#include "corelib/physics/periodic_runner.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "corelib/foundation/thread_cleanup.h"

namespace qalt {

namespace {
constexpr uint64_t kYieldBelowNs = 5000000;  // shorter waits yield instead of sleeping
}  // namespace

uint64_t PeriodicRunner::steadyNowNanos() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

PeriodicRunner::~PeriodicRunner() {
  stop();
  // A stop from inside the callback leaves the thread unjoined; it must not outlive us.
  if (thread_.joinable()) {
    if (onLoopThread()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void PeriodicRunner::start(uint64_t period_ns, Callback callback) {
  // A previous thread, still running or stopped from inside its callback, ends before the new
  // one starts, so two loops never share this runner.
  if (thread_.joinable() && !onLoopThread()) {
    running_ = false;
    thread_.join();
  }
  callback_ = std::move(callback);
  period_ns_ = period_ns;
  running_ = false;
  pause_at_frame_pending = false;

  running_ = true;
  first_call_ = true;
  paused = false;
  pause_start = 0;
  pause_period = 0;
  average_remaining_ = 0;

  common_utils::Utils::reportThreadCleanup(thread_);
  thread_ = std::thread(&PeriodicRunner::run, this);
}

void PeriodicRunner::stop() {
  if (!running_) {
    return;
  }
  running_ = false;
  paused = false;
  pause_start = 0;
  pause_period = 0;
  if (onLoopThread()) {
    return;  // joining ourselves would never end
  }
  if (thread_.joinable()) {
    try {
      thread_.join();
    } catch (const std::system_error&) {
      // The thread is gone either way.
    }
    thread_ = std::thread();
  }
}

bool PeriodicRunner::onLoopThread() const {
  return loop_thread_id_.load() == std::this_thread::get_id();
}

void PeriodicRunner::run() {
  loop_thread_id_ = std::this_thread::get_id();
  uint64_t last = steadyNowNanos();
  while (running_) {
    const uint64_t t1 = steadyNowNanos();
    const uint64_t elapsed = t1 - last;

    // A frame-bounded run ends once the owner's frame counter reaches its target.
    if (pause_at_frame_pending && frame_number >= pause_at_frame) {
      if (!paused) {
        paused = true;
        pause_start = 0;
      }
      pause_at_frame_pending = false;
    }

    // A timed run toggles paused when its period has passed. The exchange keeps a timed run
    // started meanwhile by another thread from being cancelled by this one's end.
    uint64_t start = pause_start.load();
    if (start != 0 && steadyNowNanos() - start >= pause_period &&
        pause_start.compare_exchange_strong(start, 0)) {
      paused = !paused;
    }

    if (first_call_) {
      first_call_ = false;
    } else if (!paused) {
      std::lock_guard<std::mutex> guard(mutex_);
      if (!callback_(elapsed)) {
        running_ = false;
      }
    }

    last = steadyNowNanos();
    const uint64_t spent = last - t1;
    const uint64_t remaining = period_ns_ > spent ? period_ns_ - spent : 0;
    average_remaining_ =
        static_cast<double>(0.75f * static_cast<float>(remaining)) + 0.25 * average_remaining_;

    if (remaining != 0 && running_) {
      if (remaining < kYieldBelowNs) {
        const uint64_t wait_start = steadyNowNanos();
        while (steadyNowNanos() - wait_start < remaining) {
          std::this_thread::yield();
        }
      } else {
        std::this_thread::sleep_for(std::chrono::nanoseconds(remaining));
      }
    }
  }
  loop_thread_id_ = std::thread::id();
}

}  // namespace qalt
