#pragma once

#include <memory>

#include "corelib/foundation/clock_base.h"
#include "corelib/foundation/clock_types.h"

namespace qalt {

// The process-wide clock. A non-null replacement becomes the global clock (done once at sim-mode
// start, before other threads read it); without one a ScalableClock at speed 1 is made on first
// use. Readers pass nothing.
ClockBase* getGlobalClock(std::shared_ptr<ClockBase> replacement = nullptr);

// The global clock's reading that the step under way on this thread began with; 0 when no step
// is under way here. A world reads its clock once per step and hands the reading to every
// member it steps, on whichever thread steps it.
inline TimePointNs& stepClockReading() {
  static thread_local TimePointNs reading = 0;
  return reading;
}

// The global clock's time: within a step, the reading the step began with (the same for every
// member of the step, and no clock to ask), otherwise the clock's own.
inline TimePointNs globalClockNow() {
  const TimePointNs reading = stepClockReading();
  return reading != 0 ? reading : getGlobalClock()->nowNanos();
}

// Makes `reading` this thread's step reading while it lives, then restores the one before.
class StepClockScope {
 public:
  explicit StepClockScope(TimePointNs reading) : saved_(stepClockReading()) {
    stepClockReading() = reading;
  }
  ~StepClockScope() { stepClockReading() = saved_; }
  StepClockScope(const StepClockScope&) = delete;
  StepClockScope& operator=(const StepClockScope&) = delete;

 private:
  const TimePointNs saved_;
};

}  // namespace qalt
