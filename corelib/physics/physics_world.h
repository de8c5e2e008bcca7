#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corelib/foundation/rate_limited_log.h"
#include "corelib/physics/parallel_members.h"
#include "corelib/physics/parallel_steps.h"
#include "corelib/physics/periodic_runner.h"
#include "corelib/physics/physics_engine.h"
#include "corelib/physics/report_collector.h"
#include "corelib/physics/stepped_failures.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

// The stepped members of a physics world ("World"): the report collector and the per-vehicle
// objects, plus the engine (owned), which moves the rigid bodies of those members that have one.
// Each update steps the global clock first. Members that step independently (the vehicles) are
// stepped on several threads at once (`ParallelSteps::configuredThreads`); the others step alone,
// in member order, between them. Where the world allows it, each vehicle's body steps right after
// its member, on the same thread, in one run over the vehicles. Since independent members share
// nothing, the result is the same on any number of threads and in either form, and failures are
// gathered in member order.
class PhysicsWorldMembers : public SteppedGroup<SteppedObject> {
 public:
  explicit PhysicsWorldMembers(std::unique_ptr<PhysicsEngine> engine);
  // Stops the runner before the engine goes.
  ~PhysicsWorldMembers() override;

  // Steps the clock, then every member, then the engine. A member that throws does not stop the
  // others; once all have been stepped a single failure is rethrown as it was, several as one
  // SteppedFailures.
  void update() override;
  // The same, keeping each member's failure in `failures` instead of throwing it.
  void updateMembers(SteppedFailureList& failures);
  // "Sleep", then the engine's lines, then every member's.
  void writeReport(ReportWriter& writer) override;
  void clear() override;
  // Also hands the object's rigid body, if any, to the engine, and the runner's step gate to the
  // object.
  void insert(SteppedObject* object) override;
  void erase(SteppedObject* object) override;

  // The threads the members step on from the next step: `ParallelSteps::configuredThreads` by
  // default, kept on cores as `ParallelSteps::configuredAffinity` says unless `pinned` says.
  // The owner holds the lock.
  void setStepThreads(unsigned threads, std::optional<bool> pinned = std::nullopt);

  PhysicsEngine* getEngine() { return engine_.get(); }
  PeriodicRunner& getRunner() { return runner_; }
  const PeriodicRunner& getRunner() const { return runner_; }

 protected:
  void doReset() override;

 private:
  // Made at the first step that has enough independent members to share out.
  ParallelSteps* parallelFor(size_t independent);
  // Where the vehicles begin when each may step with its body in one run, which takes a single
  // wake-up of the threads per step and no wait between members and bodies: every member from
  // there on steps independently and is (or wraps) the engine's body of the same place, every
  // body steps independently, the engine steps its bodies alone, and every member before steps
  // alone. Otherwise the member count.
  size_t vehicleRunStart() const;
  // The step of such a world: the members before `first` alone and in order, then each vehicle's
  // member and body together, on the threads; failures in the order the members' and then the
  // engine's update would tell them.
  void updateWithBodies(size_t first, TimePointNs now, SteppedFailureList& failures);

  std::unique_ptr<PhysicsEngine> engine_;
  std::unique_ptr<ParallelSteps> parallel_;
  unsigned step_threads_ = 0;  // 0: the configured number
  std::optional<bool> step_pinned_;
  ParallelMembers<SteppedObject> parallel_members_;
  // Per vehicle of the run with bodies, the failures of its member's and its body's last step.
  std::vector<SteppedFailureList> member_failures_;
  std::vector<SteppedFailureList> body_failures_;
  PeriodicRunner runner_;
};

// Owns a physics engine and steps it with the world's other objects (not owned) and its report
// collector at a fixed period on a thread of its own. The world's lock (`lock`, `getMutex`) is
// held during every step; the owner holds it while it reads or writes physics state from another
// thread. Methods that take the lock themselves say so: call those without holding it.
class PhysicsWorld : public SteppedObject {
 public:
  // Inserts the collector and the objects in order, resets them, and starts the thread when
  // `start_thread` is set.
  PhysicsWorld(std::unique_ptr<PhysicsEngine> engine, const std::vector<SteppedObject*>& objects,
               uint64_t update_period_ns, bool state_report, bool start_thread);
  // Stops (and joins) the thread first. Call without holding the lock.
  ~PhysicsWorld() override;

  void lock() { getMutex().lock(); }
  void unlock() { getMutex().unlock(); }
  std::mutex& getMutex() { return members_.getRunner().getMutex(); }

  // Resets every member and the engine; takes the lock.
  void reset();
  // Adds an object the owner has reset, from any thread and without the lock: it joins the
  // members at the start of the next step or reset, or at the next getMembers. A step of many
  // vehicles on a loaded machine holds the lock for long, and an add must not wait for it.
  void addObject(SteppedObject* object);
  // The threads the world steps its vehicles on, and whether they are kept on cores (unset: as
  // configured); the owner holds the lock.
  void setStepThreads(unsigned threads, std::optional<bool> pinned = std::nullopt) {
    members_.setStepThreads(threads, pinned);
  }

  // Steps the world on its runner's thread. While the runner stands paused the global clock is
  // paused too, so simulated time stops for the world on any clock.
  void startAsyncUpdator();
  // Call without holding the lock (the thread may be waiting for it), or from inside a step.
  void stopAsyncUpdator();

  // Switches the state report on (3 reports per second) or off; takes the lock. Switching it on
  // restarts the report timer, so the rate applies at once even after a reset made while off.
  void enableStateReport(bool enabled);
  // When a report is due, rewrites it from the members; the owner holds the lock.
  void updateStateReport();
  // A copy of the last report; takes the lock.
  std::string getDebugReport();

  // Pausing (or resuming) also ends a counted run. Any thread.
  void pause(bool is_paused);
  bool isPaused() const;
  // Pauses so far (each `pause(true)`, whoever called it: a client, a run's end).
  uint64_t pauseCount() const;
  // Sleeps until `pauseCount` exceeds `count` (true), or until `stop` returns true (false); `stop`
  // is asked again at every pause and at `wakePauseWaits`.
  bool waitForPauseAfter(uint64_t count, const std::function<bool()>& stop);
  void wakePauseWaits();
  // Runs for `seconds` of wall time, then pauses. Throws std::invalid_argument for a negative or
  // non-finite duration. The owner waits for `isPaused`.
  void continueForTime(double seconds);
  // Runs `frames` frames of `steps_per_frame` steps each, then pauses (at once for none). The
  // count never wraps: every count up to the largest is reached.
  void continueForFrames(uint32_t frames, uint64_t steps_per_frame);

  // The gate of the world's steps: flight commands sleep in it, and each step waits for them.
  const std::shared_ptr<StepGate>& getStepGate() const {
    return members_.getRunner().getStepGate();
  }

  // One step of the world, as the runner calls it with the lock held: updates the members and
  // logs whatever each of them (and each body of the engine) throws, at a limited rate per
  // failing member. Always true, so the runner keeps going.
  bool worldUpdateCallback(uint64_t elapsed_ns);

  PhysicsEngine* getPhysicsEngine() { return members_.getEngine(); }
  // The owner holds the lock.
  const std::vector<SteppedObject*>& getMembers() {
    takeArrivals();
    return members_.getMembers();
  }
  uint64_t getUpdatePeriodNanos() const { return update_period_ns_; }

 protected:
  void doReset() override {}

 private:
  ReportCollector report_collector_;
  PhysicsWorldMembers members_;
  uint64_t update_period_ns_;
  void logUpdateFailure(const SteppedFailure& failure);
  // Moves the objects added since into the members; under the world's lock.
  void takeArrivals();

  std::mutex arrivals_mutex_;
  std::vector<SteppedObject*> arrivals_;  // under arrivals_mutex_
  std::atomic<bool> has_arrivals_{false};
  std::atomic<bool> stepped_since_reset_{false};  // the constructor resets the members

  // Steps left of a counted run; 0 when none runs.
  std::atomic<uint64_t> steps_left_{0};
  mutable std::mutex pause_mutex_;
  std::condition_variable paused_;
  uint64_t pause_count_ = 0;  // under pause_mutex_

  // Touched only inside a step, under the world's lock.
  std::map<const void*, common_utils::RateLimitedLog> update_error_logs_;
};

}  // namespace qalt
