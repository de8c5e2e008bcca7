#include "corelib/physics/periodic_runner.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <system_error>
#include <utility>

#include "corelib/foundation/global_clock.h"
#include "corelib/foundation/thread_cleanup.h"
#include "corelib/physics/pass_schedule.h"

namespace qalt {

namespace {

// A wait sleeps until its margin before the deadline, then spins through the rest, so a runner
// with little to do idles and still starts each pass on time. The margin
// follows how late the sleeps have lately woken (half again their average), within bounds: a
// loaded machine wakes late, and the schedule makes up what the margin does not cover.
constexpr uint64_t kInitialWakeMarginNs = 100000;
constexpr uint64_t kMinWakeMarginNs = 20000;
constexpr uint64_t kMaxWakeMarginNs = 200000;
// Late passes are made up (see PassSchedule); a lag longer than this is dropped instead.
constexpr uint64_t kMaxLagNs = 200000000;

void sleepUntilSteady(uint64_t deadline_ns) {
  std::this_thread::sleep_until(
      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline_ns)));
}

// Waits until `deadline_ns` (steady clock): a sleep to the margin before it, then spins. The
// margin and the average lateness it follows are the caller's to keep between waits.
void waitUntil(uint64_t deadline_ns, uint64_t& margin_ns, double& average_late_ns) {
  const uint64_t now = PeriodicRunner::steadyNowNanos();
  if (deadline_ns > now + margin_ns) {
    const uint64_t wake_at = deadline_ns - margin_ns;
    sleepUntilSteady(wake_at);
    const uint64_t woke = PeriodicRunner::steadyNowNanos();
    const double late = woke > wake_at ? static_cast<double>(woke - wake_at) : 0.0;
    average_late_ns += (late - average_late_ns) / 8;
    margin_ns = std::clamp(static_cast<uint64_t>(1.5 * average_late_ns), kMinWakeMarginNs,
                           kMaxWakeMarginNs);
  }
  // The last stretch (at most the wake margin) spins without yielding: on a loaded machine a
  // yield hands the core to another program for a whole time slice, and a short period's steps
  // would then fall ever further behind.
  while (PeriodicRunner::steadyNowNanos() < deadline_ns) {
  }
}

}  // namespace

struct PeriodicRunner::LoopState {
  std::atomic<bool> paused{false};
  std::atomic<uint64_t> pause_period{0};
  std::atomic<uint64_t> pause_start{0};

  uint64_t period_ns = 0;
  // Set by the loop itself, so a stop from inside the callback recognises its own thread without
  // reading `thread_` while the owner may still be assigning it.
  std::atomic<std::thread::id> loop_thread_id{};
  Callback callback;
  PauseCallback on_pause;
  std::atomic<bool> running{false};
  std::atomic<double> average_remaining{0};
  // What the pass under way may take (see passBudgetNanos); set on the loop thread.
  std::atomic<uint64_t> pass_budget_ns{0};
  std::mutex mutex;
  // Held by `start` while it stores the new thread, and passed by that thread before its loop,
  // so the loop (a destruction from inside the callback) sees `thread_` fully assigned.
  std::mutex start_mutex;
  // The loop sleeps here while paused; every control write and the stop wake it.
  std::mutex control_mutex;
  std::condition_variable control_changed;
  // Under control_mutex: the holds by id, with their steady-clock deadlines, a count of their
  // changes from outside the loop, and the next id. `hold_count` mirrors their number for the
  // looks that take no lock.
  std::map<uint64_t, uint64_t> holds;
  uint64_t holds_changed = 0;
  uint64_t next_hold_id = 1;
  std::atomic<size_t> hold_count{0};
  const std::shared_ptr<StepGate> gate = std::make_shared<StepGate>();
};

PeriodicRunner::PeriodicRunner()
    : state_(std::make_shared<LoopState>()),
      paused(state_->paused, *state_),
      pause_period(state_->pause_period, *state_),
      pause_start(state_->pause_start, *state_) {}

void PeriodicRunner::wakeLoop(LoopState& state) {
  // Taken so that a loop between its look at the controls and its sleep cannot miss the notice.
  { std::lock_guard<std::mutex> lock(state.control_mutex); }
  state.control_changed.notify_all();
  // A loop waiting for the gate to settle looks at its controls again too.
  state.gate->wakeStepper();
}

bool PeriodicRunner::isRunning() const {
  return state_->running.load();
}

std::mutex& PeriodicRunner::getMutex() {
  return state_->mutex;
}

double PeriodicRunner::getAverageRemaining() const {
  return state_->average_remaining.load();
}

uint64_t PeriodicRunner::passBudgetNanos() const {
  return state_->pass_budget_ns.load(std::memory_order_relaxed);
}

const std::shared_ptr<StepGate>& PeriodicRunner::getStepGate() const {
  return state_->gate;
}

uint64_t PeriodicRunner::hold(uint64_t deadline_ns) {
  LoopState& state = *state_;
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(state.control_mutex);
    id = state.next_hold_id++;
    state.holds.emplace(id, deadline_ns);
    ++state.holds_changed;
    state.hold_count = state.holds.size();
  }
  state.control_changed.notify_all();
  state.gate->wakeStepper();
  return id;
}

bool PeriodicRunner::release(uint64_t id) {
  LoopState& state = *state_;
  {
    std::lock_guard<std::mutex> lock(state.control_mutex);
    if (state.holds.erase(id) == 0) {
      return false;
    }
    ++state.holds_changed;
    state.hold_count = state.holds.size();
  }
  state.control_changed.notify_all();
  return true;
}

bool PeriodicRunner::isHeld() const {
  return state_->hold_count.load() != 0;
}

bool PeriodicRunner::isHolding(uint64_t id) const {
  LoopState& state = *state_;
  std::lock_guard<std::mutex> lock(state.control_mutex);
  const auto hold = state.holds.find(id);
  return hold != state.holds.end() && hold->second > steadyNowNanos();
}

namespace {

// Drops every hold of a stopped loop; under nothing.
void dropHolds(std::mutex& mutex, std::map<uint64_t, uint64_t>& holds, std::atomic<size_t>& count) {
  std::lock_guard<std::mutex> lock(mutex);
  holds.clear();
  count = 0;
}

}  // namespace

uint64_t PeriodicRunner::steadyNowNanos() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

PeriodicRunner::~PeriodicRunner() {
  stop();
  // A stop from inside the callback leaves the thread unjoined; it must not outlive us, unless
  // this is that thread, which then finishes its pass on the state it shares.
  if (thread_.joinable()) {
    if (onLoopThread()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void PeriodicRunner::start(uint64_t period_ns, Callback callback, PauseCallback on_pause) {
  // A previous thread, still running or stopped from inside its callback, ends before the new
  // one starts, so two loops never share this runner.
  LoopState& state = *state_;
  if (thread_.joinable() && !onLoopThread()) {
    state.running = false;
    wakeLoop(state);
    thread_.join();
  }
  state.callback = std::move(callback);
  state.on_pause = std::move(on_pause);
  state.period_ns = period_ns;
  state.running = true;
  state.paused.store(false);
  state.pause_start.store(0);
  state.pause_period.store(0);
  state.average_remaining = 0;
  dropHolds(state.control_mutex, state.holds, state.hold_count);
  state.gate->open();

  common_utils::Utils::reportThreadCleanup(thread_);
  std::lock_guard<std::mutex> started(state.start_mutex);
  thread_ = std::thread([shared = state_] {
    { std::lock_guard<std::mutex> wait_for_start(shared->start_mutex); }
    run(*shared);
  });
}

void PeriodicRunner::stop() {
  if (!state_->running) {
    return;
  }
  state_->running = false;
  state_->paused.store(false);
  state_->pause_start.store(0);
  state_->pause_period.store(0);
  dropHolds(state_->control_mutex, state_->holds, state_->hold_count);
  // Nothing steps any more: whoever sleeps in the gate would sleep for ever.
  state_->gate->close();
  wakeLoop(*state_);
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
  return state_->loop_thread_id.load() == std::this_thread::get_id();
}

namespace {

// A timed run toggles paused when its period has passed; the exchange keeps a timed run started
// meanwhile by another thread from being cancelled by this one's end. Returns the steady time at
// which the timed run under way ends, 0 when none is.
uint64_t endTimedRun(std::atomic<uint64_t>& pause_start, std::atomic<uint64_t>& pause_period,
                     std::atomic<bool>& paused) {
  uint64_t start = pause_start.load();
  if (start == 0) {
    return 0;
  }
  const uint64_t end = start + pause_period.load();
  if (PeriodicRunner::steadyNowNanos() < end) {
    return end;
  }
  if (pause_start.compare_exchange_strong(start, 0)) {
    paused = !paused.load();
  }
  return 0;
}

// Drops the holds that have run out; returns the earliest deadline of those left (0 when none
// holds) and, in `changes`, the count of changes it saw.
uint64_t expireHolds(std::mutex& mutex, std::map<uint64_t, uint64_t>& holds,
                     std::atomic<size_t>& count, const uint64_t& changed, uint64_t& changes) {
  std::lock_guard<std::mutex> lock(mutex);
  changes = changed;
  if (holds.empty()) {
    return 0;
  }
  const uint64_t now = PeriodicRunner::steadyNowNanos();
  uint64_t earliest = 0;
  for (auto it = holds.begin(); it != holds.end();) {
    if (it->second <= now) {
      it = holds.erase(it);
      continue;
    }
    earliest = earliest == 0 ? it->second : std::min(earliest, it->second);
    ++it;
  }
  count = holds.size();
  return earliest;
}

}  // namespace

void PeriodicRunner::run(LoopState& state) {
  state.loop_thread_id = std::this_thread::get_id();
  // The default timer slack (50 us) would make every wake late by about that much.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  uint64_t margin = kInitialWakeMarginNs;
  double average_late = static_cast<double>(kInitialWakeMarginNs);
  uint64_t last = steadyNowNanos();
  // Whether `last`, the reading at the end of the last pass, may stand for the clock at the top
  // of the loop: nothing but a few looks at the controls lies between, unless the loop slept. A
  // pass that follows another at once (a fast clock's, or one made up) then reads the clock once.
  bool last_is_now = false;
  // The first pass only waits.
  PassSchedule schedule(state.period_ns, kMaxLagNs, last);
  // Whether `on_pause` was last told true.
  bool told_paused = false;
  const auto tell = [&state, &told_paused](bool paused) {
    told_paused = paused;
    if (state.on_pause) {
      state.on_pause(paused);
    }
  };
  const auto stopping = [&state] {
    return !state.running.load();
  };
  // Asleep, with the clock told to stop, until a control or a hold changes from what the loop
  // saw when it chose to sleep (so a change since is never slept through), or until `wake_at`
  // (steady nanoseconds; 0: no time) passes; a pause or a hold owes no steps.
  const auto sleepStopped = [&state, &told_paused, &tell, &schedule](
                                uint64_t wake_at, bool paused_seen, uint64_t start_seen,
                                uint64_t holds_seen) {
    // A hold tells again each time it sleeps: a client's resume may have restarted the clock
    // while the hold kept the steps back.
    if (!told_paused || !paused_seen) {
      tell(true);
    }
    std::unique_lock<std::mutex> lock(state.control_mutex);
    const auto changed = [&state, start_seen, paused_seen, holds_seen] {
      return !state.running || state.paused.load() != paused_seen ||
             state.pause_start.load() != start_seen || state.holds_changed != holds_seen;
    };
    // A time past the steady clock's range is no time.
    if (wake_at == 0 || wake_at > static_cast<uint64_t>(INT64_MAX)) {
      state.control_changed.wait(lock, changed);
    } else {
      state.control_changed.wait_until(
          lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wake_at)), changed);
    }
    lock.unlock();
    schedule.owesNothingBefore(steadyNowNanos());
  };
  const auto earliest = [](uint64_t a, uint64_t b) {
    return a == 0 ? b : b == 0 ? a : std::min(a, b);
  };
  while (state.running) {
    const uint64_t start_seen = state.pause_start.load();
    const uint64_t timed_end = endTimedRun(state.pause_start, state.pause_period, state.paused);
    if (state.paused) {
      last_is_now = false;
      uint64_t holds_seen = 0;
      expireHolds(state.control_mutex, state.holds, state.hold_count, state.holds_changed,
                  holds_seen);
      sleepStopped(timed_end, true, start_seen, holds_seen);
      continue;
    }

    uint64_t t1 = last_is_now ? last : steadyNowNanos();
    last_is_now = false;
    const uint64_t due = schedule.due();
    if (t1 < due) {
      waitUntil(due, margin, average_late);
      continue;  // the controls may have changed meanwhile
    }

    // A hold stops the clock only once the step is due: until then the clock runs as it would
    // between any two steps, so each step still covers its period. Without holds (the usual
    // step) the holds' lock is not taken: one that comes after this look keeps the step back
    // below, under the world's lock.
    if (state.hold_count.load() != 0) {
      uint64_t holds_seen = 0;
      const uint64_t hold_end = expireHolds(state.control_mutex, state.holds, state.hold_count,
                                            state.holds_changed, holds_seen);
      if (hold_end != 0) {
        sleepStopped(earliest(timed_end, hold_end), false, start_seen, holds_seen);
        continue;
      }
    }

    // Every thread holding the gate has done what it does between steps.
    if (state.gate->awakeHolders() != 0) {
      state.gate->waitUntilSettled([&state] {
        return !state.running || state.paused || state.hold_count.load() != 0;
      });
      if (stopping() || state.paused || state.hold_count.load() != 0) {
        continue;
      }
      t1 = steadyNowNanos();
    }
    const uint64_t elapsed = t1 - last;
    {
      std::lock_guard<std::mutex> guard(state.mutex);
      // A pause that came since the look above owes no step: whoever paused and then took this
      // lock (to wait for the step under way) must find no step after it. One that joined the
      // gate after the wait above keeps this step from beginning.
      if (!state.running || state.paused || state.hold_count.load() != 0 ||
          !state.gate->tryBeginStep()) {
        continue;
      }
      if (told_paused) {
        tell(false);
      }
      // A pass may take half a period, leaving the rest to the threads that act between passes;
      // late ones are made up no closer together than that either. A pass a period or more
      // behind has no limit, so that the world steps it on every thread: sized to its budget
      // from processor time alone, it would keep the few threads a busy machine's other work
      // holds up, and never make up the lag.
      state.pass_budget_ns.store(schedule.behind(t1) ? 0 : state.period_ns / 2,
                                 std::memory_order_relaxed);
      const bool go_on = state.callback(elapsed);
      state.pass_budget_ns.store(0, std::memory_order_relaxed);
      if (!go_on) {
        state.running = false;
      }
      state.gate->endStep(getGlobalClock()->nowNanos());
    }

    last = steadyNowNanos();
    last_is_now = true;
    const uint64_t spent = last - t1;
    const uint64_t remaining = state.period_ns > spent ? state.period_ns - spent : 0;
    // Only the report reads it, and only this thread writes it: no fence is owed per pass.
    state.average_remaining.store(
        static_cast<double>(0.75f * static_cast<float>(remaining)) +
            0.25 * state.average_remaining.load(std::memory_order_relaxed),
        std::memory_order_relaxed);
    schedule.passed(t1, last);
  }
  if (told_paused) {
    tell(false);
  }
  state.loop_thread_id = std::thread::id();
}

}  // namespace qalt
