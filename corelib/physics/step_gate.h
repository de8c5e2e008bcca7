#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "corelib/foundation/clock_types.h"

namespace qalt {

// Where the threads that act on a world between its steps (flight commands) meet the thread
// that steps it. A step begins only once every thread that holds the gate is asleep in it,
// waiting for a later step, and a thread that a step wakes acts before the next step begins. So
// each reads the state the whole step left and what it asks for reaches the next step, however
// the threads are scheduled: a stepped run replays, and a starved thread slows the steps instead
// of missing them. Nothing spins: the sleepers and the stepper wait on conditions.
//
// The stepping thread calls `waitUntilSettled`, then `tryBeginStep` and `endStep` around each
// step (the last two under the world's lock); any other thread joins with `join`. Held by
// shared pointer: a place keeps its gate.
class StepGate : public std::enable_shared_from_this<StepGate> {
 public:
  // One thread's place in the gate, from `join` until it is destroyed. While its thread is awake
  // a holding place keeps steps from beginning; a watching one only sleeps in the gate.
  class Place {
   public:
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // Sleeps until the end of the first step whose clock reading reaches `until` (true), or
    // until `cancel` (may be null) is seen raised or the gate closed (false): whoever raises the
    // flag calls `interrupt` after it. The thread is awake again whichever way it returns.
    bool sleepUntil(TimePointNs until, const std::atomic<bool>* cancel);
    bool holdsSteps() const { return holds_; }

   private:
    friend class StepGate;
    Place(std::shared_ptr<StepGate> gate, bool holds) : gate_(std::move(gate)), holds_(holds) {}

    const std::shared_ptr<StepGate> gate_;
    const bool holds_;
    // Under the gate's mutex.
    bool asleep_ = false;
    std::multimap<TimePointNs, Place*>::iterator slot_;
    // Under wake_mutex_, which the sleeper waits on.
    std::mutex wake_mutex_;
    bool woken_by_step_ = false;
    std::condition_variable woken_;
  };

  StepGate() = default;
  StepGate(const StepGate&) = delete;
  StepGate& operator=(const StepGate&) = delete;

  // Any thread: a place in the gate, awake. A step under way goes on; the next waits for it.
  std::unique_ptr<Place> join(bool holds_steps);
  // Wakes every sleeping place, so that each looks at its flag again; any thread.
  void interrupt();

  // The stepping thread: waits until no holding place is awake, or until `stop` returns true
  // (it is asked again whenever the gate changes and at `wakeStepper`).
  void waitUntilSettled(const std::function<bool()>& stop);
  // Whether a step may begin now: no holding place is awake (false when one joined or woke since
  // the last `waitUntilSettled`). Call it under the world's lock, so that none can act on the
  // world between it and the step.
  bool tryBeginStep();
  // Ends the step begun, the clock reading `now`: wakes every place due by then. Holding places
  // count as awake from here, so the next step waits for them.
  void endStep(TimePointNs now);
  // Has `waitUntilSettled` ask its `stop` again.
  void wakeStepper();

  // Ends every sleep and makes later ones return at once (false), for a world that no longer
  // steps; `open` undoes it. Any thread.
  void close();
  void open();

  // Holding places awake now.
  int awakeHolders() const;
  // Places asleep now.
  size_t sleepers() const;

 private:
  void leave(Place& place);
  // Has every sleeper look at its flags again; under mutex_.
  void wakeSleepers();

  mutable std::mutex mutex_;
  // The stepper waits here for the holders.
  std::condition_variable settled_;
  // Changed under mutex_; read without it by the stepper, whose steps need no lock of the gate
  // while no thread holds it.
  std::atomic<int> awake_holders_{0};
  std::atomic<bool> closed_{false};
  // The clock reading at the end of the last step; 0 before the first. Written by the stepper,
  // read under mutex_.
  std::atomic<TimePointNs> last_step_end_{0};
  // Places asleep, or about to be: counted (under mutex_) before a place reads last_step_end_,
  // and read by a step's end after it wrote it, so that a step that finds none to wake cannot
  // miss one that is just going to sleep.
  std::atomic<size_t> sleeper_count_{0};
  // Sleeping places by the time they wait for.
  std::multimap<TimePointNs, Place*> sleepers_;
  // The places the last step woke; the stepping thread's own.
  std::vector<Place*> due_;
};

}  // namespace qalt
