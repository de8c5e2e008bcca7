#pragma once

#include <atomic>

#include "corelib/foundation/clock_base.h"
#include "corelib/physics/stepped_object.h"

namespace qalt {

class PhysicsWorld;

// The one rule of every sim mode's timed run: it lasts `seconds` of simulated time. Throws
// std::invalid_argument unless the time is finite and not negative.
void checkTimedRunSeconds(double seconds);

// Ends a timed run of a physics world by simulated time: a member of the world, stepped after
// the clock, that pauses the world in the step that reaches the end. A run therefore lasts
// within one step of the time asked, however long the steps took in wall time.
class SimulatedTimeLimit : public SteppedObject {
 public:
  // The world whose runs it ends; set once the world exists.
  void setWorld(PhysicsWorld* world) { world_ = world; }
  // Any thread: the run ends `seconds` of simulated time from now. Throws
  // std::invalid_argument unless the time is finite and not negative.
  void start(double seconds);
  // Any thread: no timed run.
  void cancel() { armed_ = false; }

  void update() override;

 protected:
  void doReset() override { cancel(); }

 private:
  PhysicsWorld* world_ = nullptr;
  std::atomic<TimePointNs> end_{0};
  std::atomic<bool> armed_{false};
};

}  // namespace qalt
